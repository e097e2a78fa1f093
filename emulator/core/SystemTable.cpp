// SPDX-License-Identifier: BSD-2-Clause-Patent
// The System Table and the headers of the boot- and runtime-services tables;
// each service file fills its own members.
#include "PlatformImpl.h"

namespace emu {

namespace {

// The major version sits in the upper 16 bits and the minor in the lower, so this is 0x00020046,
// revision 2.70.
constexpr UINT32 kSystemTableRevision = (2 << 16) | 70;
const CHAR16 kFirmwareVendor[] = u"Emulated Server Platform";

// CRC-32 (IEEE 802.3, reflected), as the table headers and CalculateCrc32 use.
UINT32 Crc32(const void *Data, size_t Size) {
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  UINT32 Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; ++I) {
    Crc ^= Bytes[I];
    // 0u - (Crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // folded in without a branch.
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
}

template <typename T> void SealHeader(T &Table) {
  // The checksum covers its own field, which must read as zero during the computation. HeaderSize
  // has to be set beforehand, as it decides how many bytes are summed.
  Table.Hdr.CRC32 = 0;
  Table.Hdr.CRC32 = Crc32(&Table, Table.Hdr.HeaderSize);
}

}  // namespace

UINT32 TableCrc32(const void *Data, size_t Size) { return Crc32(Data, Size); }

void Platform::Impl::BuildTables() {
  BootServices.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, kSystemTableRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  RuntimeServices.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, kSystemTableRevision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  SystemTable.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, kSystemTableRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};

  FillHandleServices(BootServices);
  FillLocateServices(BootServices);
  FillEventServices(BootServices);
  FillPoolServices(BootServices);
  FillImageServices(BootServices);
  FillMiscServices(BootServices, RuntimeServices);
  FillVariableServices(RuntimeServices);

  SystemTable.FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  SystemTable.FirmwareRevision = 0x00010000;
  SystemTable.RuntimeServices = &RuntimeServices;
  SystemTable.BootServices = &BootServices;
  SystemTable.NumberOfTableEntries = 0;
  SystemTable.ConfigurationTable = nullptr;
  // Sealing comes last because a checksum covers the service pointers too; a member changed
  // afterwards needs another SealTables call.
  SealTables();
}

// The order is free: the System Table's checksum covers the pointers to the two service tables,
// not their contents.
void Platform::Impl::SealTables() {
  SealHeader(BootServices);
  SealHeader(RuntimeServices);
  SealHeader(SystemTable);
}

}  // namespace emu
