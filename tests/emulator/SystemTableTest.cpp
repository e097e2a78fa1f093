// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tables a driver receives: headers as firmware fills them, and no
// service member left NULL.
#include <gtest/gtest.h>

#include "Emulator/Platform.h"

namespace {

// Checks the headers of the system, boot services and runtime services tables, then scans both
// service tables for null entries. This bitwise CRC-32 recomputes each checksum independently of
// the emulator, so an error there is not repeated here. A separate test calls services the
// emulator does not provide and expects an error status, which relies on their entries being
// callable.
uint32_t Crc32(const uint8_t *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; ++I) {
    Crc ^= Data[I];
    for (int B = 0; B < 8; ++B) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
  }
  return ~Crc;
}

// Checks signature, revision, size and checksum for any table that starts with a standard header.
template <typename T> void ExpectSealed(const T &Table, uint64_t Signature) {
  EXPECT_EQ(Table.Hdr.Signature, Signature);
  // Major version in the high half, minor in the low: 2 and 70 give 0x00020046, UEFI 2.70.
  EXPECT_EQ(Table.Hdr.Revision, (2u << 16) | 70u);
  EXPECT_EQ(Table.Hdr.HeaderSize, sizeof(T));
  // The checksum is defined with its own field taken as zero, so that field is cleared in a copy
  // and the live table stays untouched.
  T Copy = Table;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Table.Hdr.CRC32, Crc32(reinterpret_cast<const uint8_t *>(&Copy), sizeof Copy));
}

// Reads everything after the header as an array of pointers, so it suits only tables whose members
// are all pointer-sized. Skip is an index counted from the first member after the header.
template <typename T> void ExpectNoNullMember(const T &Table, size_t Skip) {
  const auto *Members = reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(&Table) + sizeof(Table.Hdr));
  size_t Count = (sizeof(T) - sizeof(Table.Hdr)) / sizeof(void *);
  for (size_t I = 0; I < Count; ++I) {
    if (I == Skip) continue;
    EXPECT_NE(Members[I], nullptr) << "member " << I;
  }
}

TEST(SystemTable, HeadersAndEveryServiceFilled) {
  emu::Platform P;
  EFI_SYSTEM_TABLE *St = P.SystemTable();
  ExpectSealed(*St, EFI_SYSTEM_TABLE_SIGNATURE);
  ExpectSealed(*St->BootServices, EFI_BOOT_SERVICES_SIGNATURE);
  ExpectSealed(*St->RuntimeServices, EFI_RUNTIME_SERVICES_SIGNATURE);
  // Boot services member 17 is the reserved slot between HandleProtocol and
  // RegisterProtocolNotify.
  ExpectNoNullMember(*St->BootServices, 17);
  // No index reaches SIZE_MAX, so nothing is skipped.
  ExpectNoNullMember(*St->RuntimeServices, SIZE_MAX);
}

TEST(SystemTable, UnimplementedServicesAnswerUnsupported) {
  emu::Platform P;
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Memory), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(P.SystemTable()->RuntimeServices->GetTime(nullptr, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
