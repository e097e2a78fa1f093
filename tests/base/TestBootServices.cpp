// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "TestBootServices.h"

#include <cstdlib>
#include <cstring>

namespace basetest {

PoolState &Pool() {
  static PoolState State;
  return State;
}

namespace {

EFI_STATUS EFIAPI TestAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  // The type is logged before the armed failure is checked, so a refused request appears in
  // TypesRequested too.
  Pool().TypesRequested.push_back(PoolType);
  if (Pool().FailNextAllocations > 0) {
    Pool().FailNextAllocations--;
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc(0) may return null, which would pass for exhausted memory, so an empty request gets one
  // byte while Live still records 0.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Garbage, as real pool holds, so a missing zero-fill shows.
  std::memset(Block, 0xA5, Size);
  Pool().Live[Block] = Size;
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFreePool(VOID *Buffer) {
  auto It = Pool().Live.find(Buffer);
  // Null, a foreign pointer or a second free of one block ends here: it is counted for TearDown
  // and never reaches std::free.
  if (It == Pool().Live.end()) {
    Pool().UnknownFrees++;
    return EFI_INVALID_PARAMETER;
  }
  Pool().Live.erase(It);
  std::free(Buffer);
  return EFI_SUCCESS;
}

}  // namespace

void PoolFixture::SetUp() {
  Pool() = PoolState();
  BootServices.AllocatePool = TestAllocatePool;
  BootServices.FreePool = TestFreePool;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  ASSERT_EQ(UefiLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1000), &SystemTable), EFI_SUCCESS);
}

void PoolFixture::TearDown() {
  EXPECT_TRUE(Pool().Live.empty()) << Pool().Live.size() << " pool block(s) still allocated";
  EXPECT_EQ(Pool().UnknownFrees, 0u);
  // Leaked blocks are released only after being reported; the next SetUp replaces the map and
  // would lose their addresses.
  for (auto &Entry : Pool().Live) {
    std::free(Entry.first);
  }
  Pool().Live.clear();
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

}  // namespace basetest
