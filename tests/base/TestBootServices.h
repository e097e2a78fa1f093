// SPDX-License-Identifier: BSD-2-Clause-Patent
// A System Table whose only services are AllocatePool and FreePool, with the
// bookkeeping a pool test needs: live blocks, pool types, an armed failure and
// frees of unknown blocks.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Library/UefiLib.h"

namespace basetest {

struct PoolState {
  std::map<void *, size_t> Live;
  std::vector<EFI_MEMORY_TYPE> TypesRequested;
  unsigned FailNextAllocations = 0;
  unsigned UnknownFrees = 0;
};

PoolState &Pool();

// Hands the table to the base library (UefiLibConstructor) for each test and
// checks at the end that every block was returned and nothing unknown freed.
class PoolFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SYSTEM_TABLE SystemTable{};
};

}  // namespace basetest
