// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the firmware proofs (tests/qemu, tests/edk2) compute on the host to
// check a run: the records as the run and the provisioning tool lay them out,
// the digests of what the check driver read in the same boot (OpenSSL), the
// GPT metric's input read from the disk image itself, and a small reader of
// the crypto-agile event log with PCR 6 replayed from it.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "BootHarness.h"
#include "QemuReport.h"

namespace qemu_boot {

using Digest = std::array<uint8_t, 32>;

constexpr unsigned kReferenceIndex = 0x01800107;
constexpr unsigned kSlotListIndex = 0x01800108;
constexpr unsigned kCurrentIndex = 0x01800110;
constexpr size_t kReferenceSize = 308;
constexpr size_t kCurrentSize = 256;
constexpr size_t kSlotListSize = 782;

// The metrics in record order, and the variables behind six of them.
enum Metric { kSecureBoot, kPk, kKek, kDb, kDbx, kSn, kGpt, kBootOrder, kMetricCount };
inline const char *const kMetricNames[kMetricCount] = {"SecureBoot", "PK", "KEK", "db",
                                                       "dbx",        "Sn", "Gpt", "BootOrder"};

// A disk behind the SAS adapter model: its target, its slot, its serial.
struct SasDisk {
  unsigned Target;
  unsigned Slot;
  std::string Serial;
};

inline Digest Hash(const Bytes &Data, const EVP_MD *Algorithm) {
  Digest Out{};
  unsigned Size = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, Algorithm, nullptr);
  return Out;
}

// Sorted by slot, equal slots keeping their order, as the run sorts them.
inline std::vector<SasDisk> BySlot(std::vector<SasDisk> Disks) {
  std::stable_sort(Disks.begin(), Disks.end(), [](const SasDisk &A, const SasDisk &B) { return A.Slot < B.Slot; });
  return Disks;
}

// Corvane's inventory: by slot, each as 'c', controller 0, 's', slot, 0, 0
// and the serial's text.
inline Bytes Inventory(const std::vector<SasDisk> &Disks) {
  Bytes Data;
  for (const SasDisk &Disk : BySlot(Disks)) {
    Data.insert(Data.end(), {'c', 0, 's', static_cast<uint8_t>(Disk.Slot), 0, 0});
    Data.insert(Data.end(), Disk.Serial.begin(), Disk.Serial.end());
  }
  return Data;
}

// The slot list as provisioning writes it: count, then key and 20-byte serial.
inline Bytes SlotList(const std::vector<SasDisk> &Disks) {
  const std::vector<SasDisk> Sorted = BySlot(Disks);
  Bytes Data(kSlotListSize, 0);
  Data[0] = static_cast<uint8_t>(Sorted.size());
  for (size_t Index = 0; Index < Sorted.size(); ++Index) {
    uint8_t *Entry = &Data[2 + 26 * Index];
    Entry[0] = 'c';
    Entry[2] = 's';
    Entry[3] = static_cast<uint8_t>(Sorted[Index].Slot);
    std::copy(Sorted[Index].Serial.begin(), Sorted[Index].Serial.end(), Entry + 6);
  }
  return Data;
}

inline uint64_t Le(const Bytes &Data, size_t At, size_t Size) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Size; ++Index) Value |= uint64_t(Data.at(At + Index)) << (8 * Index);
  return Value;
}

// The bytes the GPT metric hashes, read from the image file itself: the
// 92-byte header, the count of entries in use, and those entries.
inline Bytes GptMeasureData(const fs::path &Image) {
  const Bytes Disk = ReadBytes(Image);
  constexpr size_t kBlock = 512;
  const Bytes Header(Disk.begin() + kBlock, Disk.begin() + kBlock + 92);
  const uint64_t EntryLba = Le(Header, 72, 8);
  const uint32_t Entries = static_cast<uint32_t>(Le(Header, 80, 4));
  const uint32_t EntrySize = static_cast<uint32_t>(Le(Header, 84, 4));
  Bytes InUse;
  uint64_t Count = 0;
  for (uint32_t Index = 0; Index < Entries; ++Index) {
    auto Entry = Disk.begin() + EntryLba * kBlock + size_t(Index) * EntrySize;
    if (std::any_of(Entry, Entry + 16, [](uint8_t B) { return B != 0; })) {
      InUse.insert(InUse.end(), Entry, Entry + EntrySize);
      ++Count;
    }
  }
  Bytes Data = Header;
  for (int Byte = 0; Byte < 8; ++Byte) Data.push_back(static_cast<uint8_t>(Count >> (8 * Byte)));
  Data.insert(Data.end(), InUse.begin(), InUse.end());
  return Data;
}

// The reference record with digest k at 10 + 38 * k, as corvane-nv writes
// it beside the slot list Slots: bytes 0-9, which the run does not read, hold
// its pair mark ("CP" and the first 8 bytes of the slot list's SHA-256); the
// other bytes the run does not read are zero.
inline Bytes ReferenceRecord(const Bytes &Current, const Bytes &Slots) {
  Bytes Record(kReferenceSize, 0);
  for (size_t Index = 0; Index < kMetricCount && Current.size() >= kCurrentSize; ++Index)
    std::copy(Current.begin() + 32 * Index, Current.begin() + 32 * (Index + 1), Record.begin() + 10 + 38 * Index);
  uint8_t Tag[EVP_MAX_MD_SIZE];
  unsigned Length = 0;
  EVP_Digest(Slots.data(), Slots.size(), Tag, &Length, EVP_sha256(), nullptr);
  Record[0] = 'C';
  Record[1] = 'P';
  std::copy(Tag, Tag + 8, Record.begin() + 2);
  return Record;
}

// The SM3 digests the first run must write: each variable as the check
// driver read it in the same boot (an absent one is recorded as zeros, and
// the check driver said "Not Found" for it), the inventory, the GPT image.
// Adds a failure for a variable the check driver printed neither way.
inline std::array<Digest, kMetricCount> ExpectedDigests(const std::string &Debug, const std::vector<SasDisk> &Disks,
                                                        const fs::path &GptImage, std::string *Missing) {
  std::array<Digest, kMetricCount> Expected{};
  for (Metric Variable : {kSecureBoot, kPk, kKek, kDb, kDbx, kBootOrder}) {
    const std::string Name = kMetricNames[Variable];
    Bytes Data;
    if (Debug.find(QEMU_CHECK_TAG "variable name=" + Name + " status=Success ") == std::string::npos) {
      if (Debug.find(QEMU_CHECK_TAG "variable name=" + Name + " status=Not Found ") == std::string::npos)
        *Missing += Name + " ";
      continue;
    }
    if (!CollectHexDump(Debug, QEMU_CHECK_TAG "variable-data name=" + Name, &Data)) {
      *Missing += Name + " ";
      continue;
    }
    Expected[Variable] = Hash(Data, EVP_sm3());
  }
  Expected[kSn] = Hash(Inventory(Disks), EVP_sm3());
  Expected[kGpt] = Hash(GptMeasureData(GptImage), EVP_sm3());
  return Expected;
}

// The first run's current record holds the SM3 digests the host computes
// from the same inputs (ExpectedDigests), and the items that are there
// (Secure Boot state, the inventory, the GPT) are not all zero.
inline void ExpectFirstRunDigests(const Bytes &Current, const std::string &Debug, const std::vector<SasDisk> &Disks,
                                  const fs::path &GptImage) {
  ASSERT_EQ(Current.size(), kCurrentSize);
  std::string Missing;
  const std::array<Digest, kMetricCount> Expected = ExpectedDigests(Debug, Disks, GptImage, &Missing);
  EXPECT_EQ(Missing, "") << Debug;
  for (int Index = 0; Index < kMetricCount; ++Index) {
    const Bytes Written(Current.begin() + 32 * Index, Current.begin() + 32 * (Index + 1));
    EXPECT_EQ(HexBytes(Written), HexBytes(Bytes(Expected[Index].begin(), Expected[Index].end())))
        << kMetricNames[Index];
  }
  for (Metric Present : {kSecureBoot, kSn, kGpt}) EXPECT_NE(Expected[Present], Digest{}) << kMetricNames[Present];
}

// The proofs' machine: SATA disks on AHCI controllers at 00:11.5 (the GPT
// disk) and 00:17.0, QEMU's megasas function for the SAS adapter model with
// its disks through fw_cfg, and a BMC on KCS when BmcSerialPort is one.
inline std::vector<std::string> ProofMachine(const std::vector<SasDisk> &Disks, const fs::path &GptImage,
                                             const fs::path &SecondImage, int BmcSerialPort) {
  std::string SasList;
  for (const SasDisk &Disk : Disks)
    SasList += (SasList.empty() ? "" : ";") + std::to_string(Disk.Target) + ":" + std::to_string(Disk.Slot) + ":" +
               Disk.Serial;
  std::vector<std::string> Arguments = {
      // Function 5 of device 0x11 is only enumerated when function 0 exists.
      "-device", "pci-testdev,addr=0x11.0,multifunction=on", "-device", "ich9-ahci,id=sata11,addr=0x11.5", "-drive",
      "file=" + GptImage.string() + ",format=raw,if=none,id=gpt", "-device",
      "ide-hd,drive=gpt,bus=sata11.3,serial=SATA-GPT-0001,model=GptDisk,rotation_rate=1", "-device",
      "ich9-ahci,id=sata17,addr=0x17.0", "-drive", "file=" + SecondImage.string() + ",format=raw,if=none,id=second",
      "-device", "ide-hd,drive=second,bus=sata17.2,serial=SATA-SECOND,model=SecondDisk,rotation_rate=7200",
      "-device", "megasas,addr=0x05", "-fw_cfg", "name=opt/qemu-platform/sas-disks,string=" + SasList};
  if (BmcSerialPort > 0) {
    // A BMC on KCS: the platform's transport passes every request on.
    for (const std::string &Argument :
         {std::string("-chardev"),
          "socket,id=ipmi0,host=127.0.0.1,port=" + std::to_string(BmcSerialPort) + ",reconnect=10",
          std::string("-device"), std::string("ipmi-bmc-extern,chardev=ipmi0,id=bmc0"), std::string("-device"),
          std::string("isa-ipmi-kcs,bmc=bmc0")})
      Arguments.push_back(Argument);
  }
  return Arguments;
}

struct PcrEvent {
  uint32_t Pcr;
  uint32_t Type;
  std::map<uint16_t, Bytes> Digests;
  Bytes Data;
};

// A small reader of the crypto-agile log, enough to see each event's PCR,
// type, digests and data (tpm2_eventlog prints unknown types without their
// number).
inline bool ParseEventLog(const Bytes &Log, std::vector<PcrEvent> *Events) {
  const std::map<uint16_t, size_t> DigestSizes = {{0x04, 20}, {0x0B, 32}, {0x0C, 48}, {0x0D, 64}, {0x12, 32}};
  if (Log.size() < 32) return false;
  size_t At = 32 + Le(Log, 28, 4);  // the specification-ID event, SHA-1 layout
  while (At < Log.size()) {
    PcrEvent Event;
    if (At + 12 > Log.size()) return false;
    Event.Pcr = static_cast<uint32_t>(Le(Log, At, 4));
    Event.Type = static_cast<uint32_t>(Le(Log, At + 4, 4));
    const uint32_t Count = static_cast<uint32_t>(Le(Log, At + 8, 4));
    At += 12;
    for (uint32_t Index = 0; Index < Count; ++Index) {
      if (At + 2 > Log.size()) return false;
      const uint16_t Algorithm = static_cast<uint16_t>(Le(Log, At, 2));
      auto Size = DigestSizes.find(Algorithm);
      if (Size == DigestSizes.end() || At + 2 + Size->second > Log.size()) return false;
      Event.Digests[Algorithm] = Bytes(Log.begin() + At + 2, Log.begin() + At + 2 + Size->second);
      At += 2 + Size->second;
    }
    if (At + 4 > Log.size()) return false;
    const size_t Size = Le(Log, At, 4);
    if (At + 4 + Size > Log.size()) return false;
    Event.Data.assign(Log.begin() + At + 4, Log.begin() + At + 4 + Size);
    At += 4 + Size;
    Events->push_back(Event);
  }
  return true;
}

// Corvane's inventory events: PCR 6, type 0x80001000.
inline std::vector<const PcrEvent *> InventoryEvents(const std::vector<PcrEvent> &Events) {
  std::vector<const PcrEvent *> Inventories;
  for (const PcrEvent &Event : Events)
    if (Event.Pcr == 6 && Event.Type == 0x80001000u) Inventories.push_back(&Event);
  return Inventories;
}

// PCR 6's SHA-256 bank replayed from every PCR 6 event of the log.
inline Bytes ReplayPcr6Sha256(const std::vector<PcrEvent> &Events) {
  Bytes Pcr(32, 0);
  for (const PcrEvent &Event : Events) {
    if (Event.Pcr != 6) continue;
    Bytes Extend = Pcr;
    const Bytes &Measured = Event.Digests.at(0x0B);
    Extend.insert(Extend.end(), Measured.begin(), Measured.end());
    const Digest Next = Hash(Extend, EVP_sha256());
    Pcr.assign(Next.begin(), Next.end());
  }
  return Pcr;
}

}  // namespace qemu_boot
