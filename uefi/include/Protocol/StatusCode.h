// SPDX-License-Identifier: BSD-2-Clause-Patent
// PI status codes: the report status code protocol, the extended-data header,
// and the debug record a debug-print line travels in. The record is laid out
// byte for byte as EDK II's status-code DebugLib
// (MdeModulePkg/Library/PeiDxeDebugLibReportStatusCode) sends it, so every
// status-code handler a platform has (serial, memory, its own) decodes ours as
// it decodes its own modules' lines.
#pragma once
#include "Uefi/UefiBaseType.h"

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE = 0x03000000;
constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = EFI_SOFTWARE | 0x00050000;
constexpr EFI_STATUS_CODE_VALUE EFI_DC_UNSPECIFIED = 0x0;

// The header in front of a status code's extended data: its own size, the
// size of the data after it, and the data's type.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "EFI_STATUS_CODE_DATA size");
CHECK_OFFSET(EFI_STATUS_CODE_DATA, Size, 2);
CHECK_OFFSET(EFI_STATUS_CODE_DATA, Type, 4);

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value,
                                                   IN UINT32 Instance, IN CONST EFI_GUID *CallerId OPTIONAL,
                                                   IN EFI_STATUS_CODE_DATA *Data OPTIONAL);

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};

// A platform's status-code router lets handlers register for every code
// reported. TPL_HIGH_LEVEL handlers are called at once, inside the report.
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_CALLBACK)(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value,
                                                     IN UINT32 Instance, IN EFI_GUID *CallerId,
                                                     IN EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_REGISTER)(IN EFI_RSC_HANDLER_CALLBACK Callback, IN EFI_TPL Tpl);
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_UNREGISTER)(IN EFI_RSC_HANDLER_CALLBACK Callback);

struct EFI_RSC_HANDLER_PROTOCOL {
  EFI_RSC_HANDLER_REGISTER Register;
  EFI_RSC_HANDLER_UNREGISTER Unregister;
};

// The debug information of a debug-print line: its level mask.
struct EFI_DEBUG_INFO {
  UINT32 ErrorLevel;
};

// Largest extended data of a debug record, as the platforms' status-code
// libraries bound it.
constexpr UINTN EFI_STATUS_CODE_DATA_MAX_SIZE = 0x200;
// Argument slots (BASE_LIST, 8 bytes each) between the level and the format.
constexpr UINTN DEBUG_STATUS_CODE_ARGUMENT_SLOTS = 12;
// Room for the format and its NUL. EDK II builds the record in a buffer of
// EFI_STATUS_CODE_DATA_MAX_SIZE + 8 bytes, with 4 bytes of alignment padding
// in front of the level, and counts those 4 bytes in the data size too.
constexpr UINTN DEBUG_STATUS_CODE_FORMAT_SIZE =
    EFI_STATUS_CODE_DATA_MAX_SIZE + 8 - 4 - sizeof(EFI_DEBUG_INFO) - DEBUG_STATUS_CODE_ARGUMENT_SLOTS * 8;
// What EDK II's data size counts on top of the format's bytes (NUL included):
// the level, the argument slots and the 4 bytes of its padding. The data
// therefore runs 4 bytes past the format's NUL; those bytes are zero here.
constexpr UINTN DEBUG_STATUS_CODE_FIXED_SIZE = 4 + sizeof(EFI_DEBUG_INFO) + DEBUG_STATUS_CODE_ARGUMENT_SLOTS * 8;

// One debug-print line as a status code's data: the header (type
// gEfiStatusCodeDataTypeDebugGuid), the level, the argument slots (the
// handlers take them as the format's BASE_LIST; they are 8-byte aligned when
// the record is) and the format. Header.Size is DEBUG_STATUS_CODE_FIXED_SIZE
// plus the format's length and its NUL.
struct DEBUG_STATUS_CODE_RECORD {
  EFI_STATUS_CODE_DATA Header;
  EFI_DEBUG_INFO DebugInfo;
  UINT64 Arguments[DEBUG_STATUS_CODE_ARGUMENT_SLOTS];
  CHAR8 Format[DEBUG_STATUS_CODE_FORMAT_SIZE];
  UINT8 CountedBeyondFormat[4];
};
CHECK_OFFSET(DEBUG_STATUS_CODE_RECORD, DebugInfo, 20);
CHECK_OFFSET(DEBUG_STATUS_CODE_RECORD, Arguments, 24);
CHECK_OFFSET(DEBUG_STATUS_CODE_RECORD, Format, 120);
static_assert(DEBUG_STATUS_CODE_FORMAT_SIZE == 416, "format room of EDK II's record");
// The largest data size EDK II sends (its whole buffer) ends inside the record.
static_assert(__builtin_offsetof(DEBUG_STATUS_CODE_RECORD, DebugInfo) + EFI_STATUS_CODE_DATA_MAX_SIZE + 8 <=
                  sizeof(DEBUG_STATUS_CODE_RECORD),
              "largest debug data fits the record");

inline EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
inline EFI_GUID gEfiRscHandlerProtocolGuid = {0x86212936, 0x0E76, 0x41C8, {0xA0, 0x3A, 0x2A, 0xF2, 0xFC, 0x1C, 0x39, 0xE2}};
inline EFI_GUID gEfiStatusCodeDataTypeDebugGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
