// SPDX-License-Identifier: BSD-2-Clause-Patent
// Readers for the kinds of value several scenario sections share: PCI
// addresses, status names, GUIDs, hex byte strings, device-data sources.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "HexText.h"
#include "JsonCursor.h"
#include "ServerNames.h"

namespace emuboot {

// emuboot writes and reads hex through the tools' one text library.
using tooltext::Hex;
using tooltext::HexSpaced;
using tooltext::HexString;
using tooltext::ParseHex;

// {"root": 0, "device": 3, "function": 0}; root defaults to 0.
PciAddress ReadPciAddress(const JsonCursor &Cursor);

// "EFI_DEVICE_ERROR", "EFI_TIMEOUT", ... (the UEFI names of the errors a
// device can answer with, and EFI_SUCCESS).
EFI_STATUS ReadStatus(const JsonCursor &Cursor);
// The UEFI name of Status, as ReadStatus accepts it ("EFI_TIMEOUT");
// "0x..." for a code without one.
std::string StatusConstantName(EFI_STATUS Status);

// Registry form: 8BE4DF61-93CA-11D2-AA0D-00E098032B8C.
EFI_GUID ReadGuid(const JsonCursor &Cursor);
// Checks the registry form and returns it upper-cased.
std::string ReadGuidText(const JsonCursor &Cursor);

// Hex bytes by the tools' one grammar (HexText.h): "01", "de ad be ef", "de:ad-be-ef".
std::vector<uint8_t> ReadHexBytes(const JsonCursor &Cursor, size_t MaxBytes);

// Where the tool says a value came from: "file.json: key.path".
std::string Where(const JsonCursor &Cursor);

}  // namespace emuboot
