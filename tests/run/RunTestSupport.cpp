// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RunTestSupport.h"

#include <algorithm>

namespace run_test {

const char *const kChangedLines[8] = {
    "SnHash Changed Changed \n", "GptHash Changed \n", "SecureBootHash Changed \n", "PkHash Changed \n",
    "KekHash Changed \n",        "DbHash Changed \n",  "DbxHash Changed \n",        "BootOrdersHash Changed \n"};

Bytes ExpectedRequestDesc(const Bytes &CredibleDesc) {
  Bytes R = {0x01, 0x08, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 107, 0x00};
  R.push_back(0x01);
  R.push_back(0x14);
  R.push_back(1);  // "NTZ"
  Bytes Version(40, 0);
  const std::string V = "7.85";
  std::copy(V.begin(), V.end(), Version.begin());
  R.insert(R.end(), Version.begin(), Version.end());
  R.insert(R.end(), {0x03, 0x00, 0x02, 0x00});  // the two bank bitmaps
  R.push_back(0x5A);
  R.push_back(0);
  R.insert(R.end(), CredibleDesc.begin(), CredibleDesc.end());
  R.resize(107, 0);
  return R;
}

Bytes ExpectedRequest(const std::string &Text) {
  Bytes Desc(32, 0);
  std::copy_n(Text.begin(), std::min<size_t>(Text.size(), 31), Desc.begin());
  return ExpectedRequestDesc(Desc);
}

std::vector<std::string> ReportTexts(server::EmulatedServer &Server) {
  std::vector<std::string> Texts;
  for (const emu::IpmiRequest &R : Server.Bmc().Requests()) {
    std::string Desc = server::CredibleDescOf(R);
    Texts.push_back(Desc.substr(0, Desc.find('\0')));
  }
  return Texts;
}

std::vector<std::string> ChangedLines(server::EmulatedServer &Server) {
  std::vector<std::string> Lines;
  const std::string Tail = "Changed \n";
  for (const std::string &L : Server.CorvaneLog()) {
    if (L.size() >= Tail.size() && L.compare(L.size() - Tail.size(), Tail.size(), Tail) == 0) Lines.push_back(L);
  }
  return Lines;
}

size_t CountLines(server::EmulatedServer &Server, const std::string &Text) {
  const std::vector<std::string> Log = Server.CorvaneLog();
  return static_cast<size_t>(std::count(Log.begin(), Log.end(), Text));
}

void ExpectPoolClean(server::EmulatedServer &Server) {
  for (const emu::Allocation &A : Server.CorvanePool()) {
    ADD_FAILURE() << "Corvane left a pool block of " << A.Size << " bytes";
  }
  EXPECT_TRUE(Server.Board().PoolErrors().empty()) << Server.Board().PoolErrors().front();
}

}  // namespace run_test
