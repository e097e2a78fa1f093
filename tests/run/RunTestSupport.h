// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the run tests share: a provisioned server, the checks every boot must
// pass, and the request each report must be, built byte by byte.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerFixture.h"

namespace run_test {

using server::Bytes;

constexpr UINTN kInfo = 0x40;
constexpr UINTN kError = 0x80000000;
constexpr uint32_t kCcNvRead = 0x14E;
constexpr uint32_t kCcNvWrite = 0x137;
constexpr uint32_t kCcHierarchyChangeAuth = 0x129;
constexpr uint32_t kCcGetRandom = 0x17B;

// The texts of every "Changed" line, in comparison order.
extern const char *const kChangedLines[8];

// The 107-byte request a report of the default server must be: header, then
// CommonInfo with the default TPM description (vendor "NTZ", "7.85",
// PCRBitmap words 3 and 2, information byte 0x5A) and Text in CredibleDesc.
Bytes ExpectedRequest(const std::string &Text);
// As above, with CredibleDesc given as its 32 bytes.
Bytes ExpectedRequestDesc(const Bytes &CredibleDesc);

// The texts carried by every request of this boot, in order.
std::vector<std::string> ReportTexts(server::EmulatedServer &Server);
// Lines of this boot that end in "Changed \n".
std::vector<std::string> ChangedLines(server::EmulatedServer &Server);
// How many lines of the boot read exactly Text.
size_t CountLines(server::EmulatedServer &Server, const std::string &Text);

// Corvane freed every pool block it took, and nothing was freed twice.
void ExpectPoolClean(server::EmulatedServer &Server);

}  // namespace run_test
