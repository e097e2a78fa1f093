// SPDX-License-Identifier: BSD-2-Clause-Patent
// Corvane's disk inventory as the run sees it: CollectDiskInventory called
// inside the "Corvane" image of an emulated boot, over a disk table given by
// hand or published by the loaded Dravik module.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/DcmdController.h"
#include "Emulator/Platform.h"
#include "HddInfoProtocol.h"
#include "Library/UefiLib.h"
#include "measure/DiskInventory.h"

namespace inventorytest {

// What one collection handed back.
struct Collection {
  EFI_STATUS Status = EFI_SUCCESS;
  bool InventoryWritten = false;
  bool CountWritten = false;
  bool LengthWritten = false;
  std::vector<uint8_t> Inventory;  // InventoryLength bytes of the buffer
  UINT8 DiskCount = 0;
  UINT32 InventoryLength = 0;
  size_t BlockSize = 0;  // pool size of the buffer handed over
};

// The entry Corvane's image would run first: its library constructor.
inline EFI_STATUS EFIAPI CorvaneLibraryEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return UefiLibConstructor(ImageHandle, SystemTable);
}

class InventoryBoot : public ::testing::Test {
 protected:
  void StartCorvane() { ASSERT_EQ(EFI_SUCCESS, P.StartDriver(&CorvaneLibraryEntry, "Corvane")); }

  // Runs the collection as Corvane, then frees the buffer as the run does.
  Collection Collect() {
    Collection C;
    constexpr UINT8 kCountSentinel = 0xEE;
    constexpr UINT32 kLengthSentinel = 0xDEADBEEF;
    UINT8 *const kInventorySentinel = reinterpret_cast<UINT8 *>(uintptr_t(0x5A5A5A5A));
    UINT8 *Inventory = kInventorySentinel;
    UINT8 Count = kCountSentinel;
    UINT32 Length = kLengthSentinel;
    P.RunAs("Corvane", [&] { C.Status = CollectDiskInventory(&Inventory, &Count, &Length); });
    C.InventoryWritten = Inventory != kInventorySentinel;
    C.CountWritten = Count != kCountSentinel;
    C.LengthWritten = Length != kLengthSentinel;
    if (C.InventoryWritten && Inventory != nullptr) {
      for (const auto &A : P.LiveAllocations()) {
        if (A.Address == Inventory) C.BlockSize = A.Size;
      }
      if (C.LengthWritten) C.Inventory.assign(Inventory, Inventory + Length);
      P.RunAs("Corvane", [&] { FreePool(Inventory); });
    }
    C.DiskCount = Count;
    C.InventoryLength = Length;
    return C;
  }

  // The run frees what the collection handed over: nothing of Corvane's stays.
  void TearDown() override {
    for (const auto &A : P.LiveAllocations()) EXPECT_NE("Corvane", A.Owner) << A.Size << " bytes left";
    EXPECT_TRUE(P.PoolErrors().empty());
  }

  bool Logged(const std::string &Text) const {
    for (const auto &L : P.Log()) {
      if (L.Text == Text && L.Level == 0x40) return true;
    }
    return false;
  }

  emu::Platform P;
};

// A disk table built by hand, published as Dravik would publish it.
class HandTable {
 public:
  explicit HandTable(emu::Platform &P) : mTable(std::make_unique<DiskTable>()) {
    std::memset(mTable.get(), 0, sizeof(DiskTable));
    mInterface.ControllerTable = &mControllers;
    mInterface.ScsiDiskTable = mTable.get();
    P.InstallProtocol(&mHandle, gOemGetHddInfoProtocolGuid, &mInterface);
  }
  // One disk: controller number in byte 4 of Location, target in byte 0.
  HandTable &Add(uint8_t Controller, uint8_t Target, const std::string &Serial) {
    DiskEntry &E = mTable->Entries[mTable->EntryNumber++];
    E.Location = (uint64_t(Controller) << 32) | Target;
    std::memcpy(E.SerialNumber, Serial.data(), std::min<size_t>(Serial.size(), sizeof E.SerialNumber));
    return *this;
  }
  DiskTable &Table() { return *mTable; }
  HddInfoProtocol &Interface() { return mInterface; }

 private:
  std::unique_ptr<DiskTable> mTable;
  CONTROLLER_TABLE mControllers{};
  HddInfoProtocol mInterface{};
  EFI_HANDLE mHandle = nullptr;
};

// One packed inventory entry: c, controller, s, slot, 0, 0, serial characters.
inline std::vector<uint8_t> Entry(uint8_t Controller, uint8_t Slot, const std::string &Serial) {
  std::vector<uint8_t> Out(6 + Serial.size(), 0);
  Out[0] = 'c';
  Out[1] = Controller;
  Out[2] = 's';
  Out[3] = Slot;
  std::copy(Serial.begin(), Serial.end(), Out.begin() + 6);
  return Out;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Record k of mDiskSlotTable as its 27 bytes.
inline std::vector<uint8_t> RecordBytes(size_t K) {
  const auto *B = reinterpret_cast<const uint8_t *>(&mDiskSlotTable[K]);
  return std::vector<uint8_t>(B, B + sizeof(DiskSlotRecord));
}

inline std::vector<uint8_t> ExpectedRecord(uint8_t Controller, uint8_t Slot, const std::string &Serial) {
  std::vector<uint8_t> Out = Entry(Controller, Slot, Serial);
  Out.resize(sizeof(DiskSlotRecord), 0);
  return Out;
}

}  // namespace inventorytest
