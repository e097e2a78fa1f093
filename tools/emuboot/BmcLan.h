// SPDX-License-Identifier: BSD-2-Clause-Patent
// One IPMI 2.0 LAN (RMCP+) session to a BMC through FreeIPMI's libfreeipmi,
// sending raw requests. Each request goes out once: the library's own
// retransmission is held off for the whole wait, so a BMC that answers late
// never gets a second copy it could take for another request.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ipmi_ctx;

namespace emuboot {

struct BmcTarget {
  std::string Host;           // a name or address, as FreeIPMI takes it
  uint16_t Port = 623;
  std::string User;
  std::string Password;       // never printed
  uint8_t CipherSuite = 3;
  std::string Privilege = "admin";  // user, operator or admin
  unsigned WaitMs = 10000;    // how long one request waits for its answer
};

// What one request got.
struct LanAnswer {
  bool Answered = false;       // a response arrived
  uint8_t Completion = 0;      // its completion code, when Answered
  bool SessionFailed = false;  // no session could be opened: nothing was sent
  bool Permanent = false;      // the BMC refused the credentials or cipher suite: trying again cannot help
  std::string Error;           // why there is no answer
};

class BmcLanSession {
 public:
  explicit BmcLanSession(BmcTarget Target);
  ~BmcLanSession();
  BmcLanSession(const BmcLanSession &) = delete;
  BmcLanSession &operator=(const BmcLanSession &) = delete;

  // Sends NetFn/Command with Data (LUN 0) once, opening the session first
  // when none is open. A request without an answer closes the session, so
  // the next one starts a new session.
  LanAnswer Send(uint8_t NetFunction, uint8_t Command, const std::vector<uint8_t> &Data);
  const BmcTarget &Target() const { return mTarget; }

 private:
  bool Open(LanAnswer *Failure);
  void Close();
  BmcTarget mTarget;
  ipmi_ctx *mContext = nullptr;
};

// The password for the BMC user: the first line of File when one is named,
// else the IPMI_PASSWORD environment variable (as ipmitool -E takes it).
// Throws std::invalid_argument (the message never holds the password) when
// there is neither, or the file cannot be read.
std::string BmcPassword(const std::string &File);

}  // namespace emuboot
