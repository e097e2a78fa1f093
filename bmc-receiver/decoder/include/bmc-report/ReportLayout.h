// SPDX-License-Identifier: BSD-2-Clause-Patent
// The 107-byte OEM request a host's metric-check driver sends to its BMC
// (NetFn 0x3C, command 0x01), laid out byte by byte. This header is the
// receiver's own copy of the layout: a BMC firmware builds it without any of
// the host's headers, and the static_asserts hold it to the wire format.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bmcreport {

constexpr uint8_t kNetFn = 0x3C;  // OEM
constexpr uint8_t kCommand = 0x01;
constexpr size_t kRequestSize = 107;

// Bytes 0-7 of every request, then the request length (u16 little-endian).
constexpr uint8_t kHeaderBytes[8] = {0x01, 0x08, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01};
constexpr size_t kHeaderSize = 10;

constexpr size_t kVersionTextSize = 40;
constexpr size_t kTextSize = 32;  // the report text (CredibleDesc)
constexpr uint8_t kFormat0 = 0x01;
constexpr uint8_t kFormat1 = 0x14;
// Bits 0-4 of each bank bitmap: SHA1, SHA256, SHA384, SHA512, SM3_256.
constexpr uint16_t kBankBits = 0x1F;

#pragma pack(push, 1)
// The TPM description and the report text that follow the header.
struct CommonInfoWire {
  uint8_t Format[2];  // 0x01 0x14; all of bytes 0-48 zero when the host could not describe its TPM
  uint8_t TpmVendorCode;
  char TpmVersion[kVersionTextSize];  // "major.minor", NUL-terminated, zero-filled
  uint16_t HashPolicy;                // little-endian bank bitmap
  uint16_t SecondBankBitmap;          // little-endian bank bitmap
  uint8_t TpmInfoByte;
  uint8_t Reserved48;
  char Text[kTextSize];  // NUL-terminated
  uint8_t Reserved81[16];
};

struct RequestWire {
  uint8_t Header[8];
  uint8_t Length[2];  // u16 little-endian: 107
  CommonInfoWire Info;
};
#pragma pack(pop)

static_assert(sizeof(CommonInfoWire) == 97, "CommonInfo is 97 bytes");
static_assert(offsetof(CommonInfoWire, Format) == 0, "format");
static_assert(offsetof(CommonInfoWire, TpmVendorCode) == 2, "vendor code");
static_assert(offsetof(CommonInfoWire, TpmVersion) == 3, "version text");
static_assert(offsetof(CommonInfoWire, HashPolicy) == 43, "hash policy");
static_assert(offsetof(CommonInfoWire, SecondBankBitmap) == 45, "second bank");
static_assert(offsetof(CommonInfoWire, TpmInfoByte) == 47, "info byte");
static_assert(offsetof(CommonInfoWire, Reserved48) == 48, "byte 48");
static_assert(offsetof(CommonInfoWire, Text) == 49, "report text");
static_assert(offsetof(CommonInfoWire, Reserved81) == 81, "reserved tail");
static_assert(sizeof(RequestWire) == kRequestSize, "header and CommonInfo");
static_assert(offsetof(RequestWire, Length) == 8, "length field");
static_assert(offsetof(RequestWire, Info) == kHeaderSize, "CommonInfo after the header");
// Where the TPM description ends: bytes 0-48 of CommonInfo.
constexpr size_t kDescriptionSize = offsetof(CommonInfoWire, Text);

// The report codes and the fixed text each stands for; code 5 (a disk slot)
// carries a text of its own ("S<slot> <serial> Mismatch|Added|Lost").
constexpr uint8_t kCodeDiskSlot = 5;
constexpr uint8_t kCodeCount = 8;
constexpr const char *kFixedTexts[kCodeCount] = {
    "SecureBoot Verify Fail", "PK Verify Fail", "KEK Verify Fail", "DB Verify Fail",
    "DBx Verify Fail",        nullptr,          "GPT Verify Fail", "BootOrder Verify Fail",
};
// Code 5's one fixed text: the disk inventory changed, and the slot
// comparison could not run (the slot list unreadable or not trusted). It is
// no slot text: the host sends it in place of the slot reports.
constexpr const char kInventoryText[] = "SN Verify Fail";

// The TPM vendor codes and the TPM manufacturer each stands for.
struct TpmVendor {
  uint8_t Code;
  const char *Name;
  uint32_t Manufacturer;
};
constexpr TpmVendor kTpmVendors[] = {{1, "NTZ", 0x4E545A00}, {2, "IFX", 0x49465800}, {3, "NTC", 0x4E544300}};

}  // namespace bmcreport
