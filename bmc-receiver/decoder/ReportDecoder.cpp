// SPDX-License-Identifier: BSD-2-Clause-Patent
// The request taken apart field by field, and the checks a BMC makes before
// it takes a report.
#include "bmc-report/ReportDecoder.h"

#include <cstring>

#include "bmc-report/SlotText.h"

namespace bmcreport {

namespace {

// Low byte first, whatever the byte order of the machine running this: 6B 00 reads as 0x006B,
// which is 107.
uint16_t Le16(const uint8_t *Bytes) { return static_cast<uint16_t>(Bytes[0] | Bytes[1] << 8); }

// A Count of zero gives true, so an empty range counts as clear.
bool AllZero(const uint8_t *Bytes, size_t Count) {
  for (size_t I = 0; I < Count; I++) {
    if (Bytes[I] != 0) return false;
  }
  return true;
}

// Length of a text field up to its first NUL (Size when it has none).
size_t TextLength(const uint8_t *Field, size_t Size) {
  // The bound is tested before the byte, so a field without a NUL is never read past its end.
  // Callers take a result equal to Size to mean unterminated.
  size_t N = 0;
  while (N < Size && Field[N] != 0) N++;
  return N;
}

struct ProblemName {
  uint32_t Bit;
  const char *Text;
};
// One row per bit of Problem. ProblemText searches here, so a bit added to the enum without a row
// yields an empty text.
constexpr ProblemName kProblemNames[] = {
    {kProblemSize, "request is not 107 bytes"},
    {kProblemHeader, "header bytes are not 01 08 00 01 01 01 01 01"},
    {kProblemLengthField, "length field is not 107"},
    {kProblemFormat, "format bytes are not 01 14"},
    {kProblemVersionUnterminated, "TPM version text has no terminator"},
    {kProblemTextUnterminated, "report text has no terminator"},
    {kProblemVersionTail, "TPM version text has bytes after its terminator"},
    {kProblemBankBits, "bank bitmaps have bits above bit 4"},
    {kProblemReserved48, "byte 48 of CommonInfo is not zero"},
    {kProblemReserved81, "bytes 81-96 of CommonInfo are not zero"},
    {kProblemFixedTextTail, "fixed report text has bytes after its terminator"},
};

// The position is the bit number in a bank bitmap, which BankNames relies on: bit 0 is SHA1, bit 4
// is SM3_256.
constexpr const char *kBankNames[] = {"SHA1", "SHA256", "SHA384", "SHA512", "SM3_256"};

}  // namespace

void DecodeReport(const uint8_t *Data, size_t Length, DecodedReport *Out) {
  *Out = DecodedReport();
  // Everything below reads at fixed offsets, so this test must stay first. A null pointer is
  // reported as a size problem too, whatever Length says.
  if (Data == nullptr || Length != kRequestSize) {
    Out->Problems = kProblemSize;
    return;
  }
  RequestWire Wire;
  // Copying into a local avoids casting Data, which may not be aligned for the struct.
  std::memcpy(&Wire, Data, sizeof(Wire));
  const CommonInfoWire &Info = Wire.Info;
  const uint8_t *InfoBytes = Data + kHeaderSize;

  std::memcpy(Out->Header, Wire.Header, sizeof(Out->Header));
  Out->LengthField = Le16(Wire.Length);
  if (std::memcmp(Wire.Header, kHeaderBytes, sizeof(kHeaderBytes)) != 0) Out->Problems |= kProblemHeader;
  if (Out->LengthField != kRequestSize) Out->Problems |= kProblemLengthField;

  // Must be set before the format check, which applies only to a described TPM; a text-only report
  // has zero format bytes and would otherwise be refused.
  Out->TpmDescribed = !AllZero(InfoBytes, kDescriptionSize);
  std::memcpy(Out->Format, Info.Format, sizeof(Out->Format));
  if (Out->TpmDescribed && (Info.Format[0] != kFormat0 || Info.Format[1] != kFormat1)) {
    Out->Problems |= kProblemFormat;
  }
  Out->TpmVendorCode = Info.TpmVendorCode;
  // With no match the defaults stay: "unknown" and manufacturer 0.
  for (const TpmVendor &Vendor : kTpmVendors) {
    if (Vendor.Code == Info.TpmVendorCode) {
      Out->TpmVendor = Vendor.Name;
      Out->TpmManufacturer = Vendor.Manufacturer;
    }
  }
  const uint8_t *Version = InfoBytes + offsetof(CommonInfoWire, TpmVersion);
  const size_t VersionLength = TextLength(Version, kVersionTextSize);
  // TpmVersion has one byte more than the field and was zeroed above, so the copy ends in a NUL
  // even when all 40 bytes are used.
  std::memcpy(Out->TpmVersion, Version, VersionLength);
  if (VersionLength == kVersionTextSize) {
    Out->Problems |= kProblemVersionUnterminated;
  } else if (!AllZero(Version + VersionLength, kVersionTextSize - VersionLength)) {
    Out->Problems |= kProblemVersionTail;
  }
  Out->HashPolicy = Le16(InfoBytes + offsetof(CommonInfoWire, HashPolicy));
  Out->SecondBankBitmap = Le16(InfoBytes + offsetof(CommonInfoWire, SecondBankBitmap));
  // One test covers both bitmaps: 0x0002 and 0x0020 combine to 0x0022, where bit 5 raises the
  // flag.
  if (((Out->HashPolicy | Out->SecondBankBitmap) & ~kBankBits) != 0) Out->Problems |= kProblemBankBits;
  Out->TpmInfoByte = Info.TpmInfoByte;
  Out->Reserved48 = Info.Reserved48;
  if (Info.Reserved48 != 0) Out->Problems |= kProblemReserved48;
  std::memcpy(Out->Reserved81, Info.Reserved81, sizeof(Out->Reserved81));
  if (!AllZero(Info.Reserved81, sizeof(Info.Reserved81))) Out->Problems |= kProblemReserved81;

  // The raw bytes are kept beside Text because the tail check further down needs what follows the
  // NUL.
  std::memcpy(Out->TextBytes, Info.Text, kTextSize);
  Out->TextLength = TextLength(Out->TextBytes, kTextSize);
  std::memcpy(Out->Text, Out->TextBytes, Out->TextLength);
  // No classification for an unterminated text: ReportCode stays kNoCode, and as TextLength is not
  // zero KindOfReport answers Unknown.
  if (Out->TextLength == kTextSize) {
    Out->Problems |= kProblemTextUnterminated;
    return;
  }
  for (uint8_t Code = 0; Code < kCodeCount; Code++) {
    // A null entry is a code without a fixed text; strcmp must not be given one.
    if (kFixedTexts[Code] != nullptr && std::strcmp(Out->Text, kFixedTexts[Code]) == 0) Out->ReportCode = Code;
  }
  if (Out->ReportCode != kNoCode) {
    // A fixed text is formatted into a zeroed field; only a slot text (the
    // host's own 32 bytes) may carry what a longer, earlier text left.
    if (!AllZero(Out->TextBytes + Out->TextLength, kTextSize - Out->TextLength)) Out->Problems |= kProblemFixedTextTail;
  } else if (std::strcmp(Out->Text, kInventoryText) == 0 || ParseSlotText(Out->Text, Out->TextLength, Out)) {
    // Code 5's text is the caller's 32 bytes, which may hold what a longer
    // text left after the NUL: no tail check for either.
    Out->ReportCode = kCodeDiskSlot;
  }
}

uint8_t CompletionFor(uint32_t Problems) {
  // Size is tested first because it is itself among the refusing problems and would otherwise get
  // the general code. Tail and reserved-byte flags alone, such as 0x100, still give kCompletionOk.
  if ((Problems & kProblemSize) != 0) return kCompletionLengthInvalid;
  if ((Problems & kRefusingProblems) != 0) return kCompletionInvalidField;
  return kCompletionOk;
}

const char *ProblemText(uint32_t Problem) {
  for (const ProblemName &Name : kProblemNames) {
    // Compares for equality, so a mask of two bits such as 0x3 finds nothing. Pass the bits of a
    // DecodedReport's Problems one at a time.
    if (Name.Bit == Problem) return Name.Text;
  }
  return "";
}

ReportKind KindOfReport(const DecodedReport &Report) {
  if (Report.ReportCode == kNoCode) return Report.TextLength == 0 ? ReportKind::WithoutText : ReportKind::Unknown;
  if (Report.ReportCode == kCodeDiskSlot) {
    // An inventory text never goes through ParseSlotText, so its Change is still None; that is all
    // that tells it from a slot text.
    return Report.Change == SlotChange::None    ? ReportKind::InventoryChanged
           : Report.Change == SlotChange::Added ? ReportKind::DiskAdded
           : Report.Change == SlotChange::Lost ? ReportKind::DiskLost
                                               : ReportKind::DiskReplaced;
  }
  // Indexed by report code, whose order differs from the enum's: code 6 gives PartitionTable,
  // which has the value 5. ReportCode must be below kCodeCount here, as DecodeReport leaves it.
  constexpr ReportKind kByCode[kCodeCount] = {
      ReportKind::SecureBoot,          ReportKind::PlatformKey,    ReportKind::KeyExchangeKeys,
      ReportKind::SignatureDatabase,   ReportKind::ForbiddenSignatures,
      ReportKind::DiskReplaced,  // code 5 is taken above
      ReportKind::PartitionTable,      ReportKind::BootOrder};
  return kByCode[Report.ReportCode];
}

const char *ChangeName(SlotChange Change) {
  switch (Change) {
    case SlotChange::Replaced:
      return "replaced";
    case SlotChange::Added:
      return "added";
    case SlotChange::Lost:
      return "lost";
    case SlotChange::None:
      break;
  }
  return "";
}

// Names are packed without gaps: 0x000A gives SHA256 and SHA512 and returns 2. Entries of Out past
// the returned count are not written, and bits above 4 are ignored.
size_t BankNames(uint16_t Bitmap, const char *Out[5]) {
  size_t Count = 0;
  for (size_t Bit = 0; Bit < 5; Bit++) {
    if ((Bitmap & (1u << Bit)) != 0) Out[Count++] = kBankNames[Bit];
  }
  return Count;
}

}  // namespace bmcreport
