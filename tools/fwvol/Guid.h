// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUIDs as they are stored in firmware (the EFI_GUID byte order) and as people
// write them (registry form, 8-4-4-4-12 hex digits).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Bytes.h"

namespace fwvol {

struct Guid {
  std::array<uint8_t, 16> Raw{};  // stored form: Data1..Data3 little-endian, Data4 as is

  // Registry form; throws FwError naming Text when it is not one.
  static Guid Parse(std::string_view Text);
  static Guid At(ByteSpan Span, size_t Offset);

  // A stable GUID for a driver name: an RFC 4122 name-based (SHA-1, version 5)
  // UUID in a namespace of this tool's own, so the same name always gives the
  // same file GUID and dependency expressions that name it stay valid across
  // rebuilds.
  static Guid FromName(std::string_view Name);

  std::string ToString() const;
  bool operator==(const Guid &Other) const { return Raw == Other.Raw; }
  bool operator!=(const Guid &Other) const { return Raw != Other.Raw; }
};

}  // namespace fwvol
