// SPDX-License-Identifier: BSD-2-Clause-Patent
// The server platform's own protocols that the metric-check driver calls.
// Only the members and fields the drivers rely on are fixed; the rest of each
// record is this platform's choice.
#pragma once
#include "Uefi/UefiBaseType.h"

// --- IPMI transport to the BMC -------------------------------------------
struct IPMI_TRANSPORT;
typedef EFI_STATUS(EFIAPI *IPMI_SEND_COMMAND)(IN IPMI_TRANSPORT *This, IN UINT8 NetFunction, IN UINT8 Lun,
                                              IN UINT8 Command, IN UINT8 *CommandData, IN UINT8 CommandDataSize,
                                              OUT UINT8 *ResponseData, IN OUT UINT8 *ResponseDataSize);
typedef EFI_STATUS(EFIAPI *IPMI_GET_BMC_STATUS)(IN IPMI_TRANSPORT *This, OUT UINT32 *BmcStatus);

struct IPMI_TRANSPORT {
  UINT64 Revision;
  IPMI_SEND_COMMAND SendIpmiCommand;  // second member: what the report calls
  IPMI_GET_BMC_STATUS GetBmcStatus;
};
CHECK_OFFSET(IPMI_TRANSPORT, SendIpmiCommand, 8);

inline EFI_GUID gIpmiTransportProtocolGuid = {0x4A1D0E66, 0x5271, 0x4E22, {0x83, 0xFE, 0x90, 0x92, 0x1B, 0x74, 0x82, 0x13}};

// --- TPM information --------------------------------------------------------
#pragma pack(push, 1)
struct TCG2_TPM_INFO {
  UINT8 Reserved0[10];
  UINT32 Version;       // offset 10: major in the high 16 bits, minor in the low 16
  UINT8 Reserved1[4];
  UINT32 Manufacturer;  // offset 18: host order, e.g. 0x4E545A00 "NTZ"
  UINT8 Reserved2[2];
  UINT8 InfoByte;       // offset 24
  UINT8 Reserved3[7];
};
#pragma pack(pop)
CHECK_OFFSET(TCG2_TPM_INFO, Version, 10);
CHECK_OFFSET(TCG2_TPM_INFO, Manufacturer, 18);
CHECK_OFFSET(TCG2_TPM_INFO, InfoByte, 24);
CHECK_SIZE(TCG2_TPM_INFO, 32);

struct QEL_TCG2_INFO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *QEL_TCG2_GET_TPM_INFO)(IN QEL_TCG2_INFO_PROTOCOL *This, OUT TCG2_TPM_INFO **TpmInfo);

struct QEL_TCG2_INFO_PROTOCOL {
  UINT64 Revision;
  QEL_TCG2_GET_TPM_INFO GetTpmInfo;  // second member
};
CHECK_OFFSET(QEL_TCG2_INFO_PROTOCOL, GetTpmInfo, 8);

inline EFI_GUID gQelTcg2InfoProtocolGuid = {0x0325A554, 0x05BE, 0x466B, {0xBC, 0x8C, 0x70, 0xBE, 0x3C, 0x9D, 0xAF, 0xB1}};

// --- TPM policy ---------------------------------------------------------------
#pragma pack(push, 1)
struct TPM_POLICY_PROTOCOL {
  UINT8 Reserved0[6];
  UINT8 PhAuthDigestSize;  // offset 6: 1 -> 20 bytes, 2 -> 32 bytes
  UINT8 Reserved1[9];
  UINT8 PhRandomization;   // offset 16: 0 switches the randomization off
  UINT8 Reserved2[15];
};
#pragma pack(pop)
CHECK_OFFSET(TPM_POLICY_PROTOCOL, PhAuthDigestSize, 6);
CHECK_OFFSET(TPM_POLICY_PROTOCOL, PhRandomization, 16);
CHECK_SIZE(TPM_POLICY_PROTOCOL, 32);

inline EFI_GUID gTpmPolicyProtocolGuid = {0xBB6CBEFF, 0xE072, 0x40D2, {0xA6, 0xEB, 0xBA, 0xB7, 0x5B, 0xDE, 0x87, 0xE7}};

// --- RAID controller direct-command pass-through --------------------------
struct DCMD_PASS_THRU_PROTOCOL;
typedef EFI_STATUS(EFIAPI *DCMD_PASS_THRU)(IN DCMD_PASS_THRU_PROTOCOL *This, IN OUT VOID *Packet,
                                           IN VOID *Reserved OPTIONAL);

struct DCMD_PASS_THRU_PROTOCOL {
  DCMD_PASS_THRU PassThru;  // first member
};

inline EFI_GUID gDcmdPassThruProtocolGuid = {0x7D2F6A98, 0xFCD3, 0x47B7, {0xB1, 0x16, 0x3C, 0x2D, 0x51, 0x1C, 0xC8, 0xE4}};
