// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DiskCodes.h"

namespace emuboot {
namespace {

struct CodeName {
  uint16_t Code;
  const char *Name;
};

constexpr CodeName kRotations[] = {
    {0x0501, "non-rotating, solid state"}, {0x0000, "5400 rpm"},  {0x0100, "7200 rpm"},
    {0x0200, "10000 rpm"},                  {0x0300, "10025 rpm"}, {0x0600, "10500 rpm"},
    {0x0400, "15000 rpm"},                  {0xFFFF, "not reported, or a rate without a code"}};

constexpr CodeName kFormFactors[] = {
    {0x01, "3.5 inch"}, {0x00, "2.5 inch, or 5.25/1.8 inch left unrecorded"}, {0xFF, "not reported"}};

// The name of Code in Table, or "unknown code".
std::string Lookup(const CodeName *Table, size_t Count, uint16_t Code) {
  for (size_t I = 0; I < Count; ++I) {
    if (Table[I].Code == Code) return Table[I].Name;
  }
  return "unknown code";
}

}  // namespace

std::string RotationName(uint16_t RotationCode) {
  return Lookup(kRotations, sizeof kRotations / sizeof kRotations[0], RotationCode);
}

std::string FormFactorName(uint8_t FormFactorCode) {
  // The 8-bit code is widened without sign, so 0xFF is compared as 0x00FF and matches this table's
  // last row.
  return Lookup(kFormFactors, sizeof kFormFactors / sizeof kFormFactors[0], FormFactorCode);
}

const char *CapacityUnit(bool ScsiTable) { return ScsiTable ? "GiB" : "GB"; }

}  // namespace emuboot
