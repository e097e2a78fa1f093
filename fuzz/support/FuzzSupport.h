// SPDX-License-Identifier: BSD-2-Clause-Patent
// What every fuzz target shares: a fresh emulated platform per input, the
// checks that turn a silent fault into a crash the fuzzer records (pool
// misuse, a block left behind, a failed ASSERT), device paths built from
// fuzz bytes, and the module-level state of the drivers put back to what a
// fresh image load gives.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Emulator/Platform.h"
#include "FuzzInput.h"

// A broken property: print it and abort, so the fuzzer keeps the input.
#define FUZZ_CHECK(Condition, ...)                                                  \
  do {                                                                              \
    if (!(Condition)) {                                                             \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, \
                   #Condition);                                                     \
      std::fprintf(stderr, "  " __VA_ARGS__);                                       \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzz {

// Runs the library constructor of a driver image (UefiLibConstructor) as the
// image Name, so the routines linked into the fuzz program see this
// platform's tables, as they would after a fresh load.
void StartImage(emu::Platform &P, const char *Name);

// After each input: no double or foreign FreePool, no failed ASSERT, and of
// the pool blocks owned by Image only those in Kept are still allocated.
void CheckPool(const emu::Platform &P, const std::string &Image, const std::set<const void *> &Kept = {});
void CheckNoAssert(const emu::Platform &P);
bool IsAssertReport(const emu::LogLine &L);

// A device path from fuzz bytes: a few nodes of the kinds the drivers look
// at (ACPI root, PCI, USB, SATA, NVMe, SD, SCSI, HD, an end-of-instance node)
// or of any type with any payload, then the end node. Every node's length is
// its own size, except that the last node before the end may claim a length
// shorter than its header, which ends every walk there. The result ends
// exactly at the end node, so a walker that reads past it leaves the buffer.
std::vector<uint8_t> DevicePathFrom(FuzzInput &In, size_t MaxNodes = 8);

// A small well-formed disk: protective MBR, GPT header at LBA 1 and an
// array of Entries entries of 128 bytes at LBA 2, of which the first Used are
// in use; Blocks blocks of BlockSize bytes in all. CRCs are left zero (the
// GPT target recomputes them unless its input keeps them).
std::vector<uint8_t> GptImage(uint32_t BlockSize = 512, uint32_t Blocks = 64, uint32_t Entries = 8,
                              uint32_t Used = 2);

// Seeds for the committed corpus: when FUZZ_WRITE_SEEDS names a directory,
// writes each seed there as <name> and exits; otherwise does nothing. Called
// from LLVMFuzzerInitialize.
using Seed = std::pair<std::string, std::vector<uint8_t>>;
void WriteSeedsIfAsked(const std::vector<Seed> &Seeds);

// Module-level state of the drivers, as a fresh image load leaves it.
void ResetCorvaneState();
void ResetDravikState();

}  // namespace fuzz
