// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BmcLan.h"

#include <freeipmi/freeipmi.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ToolFiles.h"

namespace emuboot {

namespace {

// IPMI 2.0 passwords are at most 20 bytes.
constexpr size_t kMaxPassword = 20;

uint8_t PrivilegeLevel(const std::string &Name) {
  if (Name == "user") return IPMI_PRIVILEGE_LEVEL_USER;
  if (Name == "operator") return IPMI_PRIVILEGE_LEVEL_OPERATOR;
  return IPMI_PRIVILEGE_LEVEL_ADMIN;
}

bool PermanentError(int Error) {
  switch (Error) {
    case IPMI_ERR_USERNAME_INVALID:
    case IPMI_ERR_PASSWORD_INVALID:
    case IPMI_ERR_K_G_INVALID:
    case IPMI_ERR_PRIVILEGE_LEVEL_INSUFFICIENT:
    case IPMI_ERR_PRIVILEGE_LEVEL_CANNOT_BE_OBTAINED:
    case IPMI_ERR_AUTHENTICATION_TYPE_UNAVAILABLE:
    case IPMI_ERR_CIPHER_SUITE_ID_UNAVAILABLE:
    case IPMI_ERR_IPMI_2_0_UNAVAILABLE:
    case IPMI_ERR_HOSTNAME_INVALID:
    case IPMI_ERR_PARAMETERS:
      return true;
    default:
      return false;
  }
}

}  // namespace

BmcLanSession::BmcLanSession(BmcTarget Target) : mTarget(std::move(Target)) {}

BmcLanSession::~BmcLanSession() { Close(); }

void BmcLanSession::Close() {
  if (mContext == nullptr) return;
  ipmi_ctx_close(mContext);
  ipmi_ctx_destroy(mContext);
  mContext = nullptr;
}

bool BmcLanSession::Open(LanAnswer *Failure) {
  if (mContext != nullptr) return true;
  mContext = ipmi_ctx_create();
  if (mContext == nullptr) {
    Failure->SessionFailed = true;
    Failure->Error = "cannot make an IPMI context (out of memory)";
    return false;
  }
  const std::string Host = mTarget.Host + ":" + std::to_string(mTarget.Port);
  // The library sends a request again after its retransmission wait, and a
  // BMC may take each copy as a request of its own. The wait is therefore
  // as long as the session's (the library refuses the two equal, so the
  // session's is a millisecond longer), so no copy goes out while the answer may still come. The
  // privilege is asked for by name in Open Session, as ipmitool does
  // (OpenIPMI's simulator refuses a session asking for "the highest").
  const int Opened = ipmi_ctx_open_outofband_2_0(
      mContext, Host.c_str(), mTarget.User.c_str(), mTarget.Password.c_str(), nullptr, 0,
      PrivilegeLevel(mTarget.Privilege), mTarget.CipherSuite, mTarget.WaitMs + 1, mTarget.WaitMs,
      IPMI_WORKAROUND_FLAGS_OUTOFBAND_2_0_OPEN_SESSION_PRIVILEGE, IPMI_FLAGS_DEFAULT);
  if (Opened < 0) {
    const int Error = ipmi_ctx_errnum(mContext);
    Failure->SessionFailed = true;
    Failure->Permanent = PermanentError(Error);
    Failure->Error = std::string("no session with ") + Host + ": " + ipmi_ctx_strerror(Error);
    ipmi_ctx_destroy(mContext);
    mContext = nullptr;
    return false;
  }
  return true;
}

LanAnswer BmcLanSession::Send(uint8_t NetFunction, uint8_t Command, const std::vector<uint8_t> &Data) {
  LanAnswer Answer;
  if (!Open(&Answer)) return Answer;
  std::vector<uint8_t> Request;
  Request.reserve(Data.size() + 1);
  Request.push_back(Command);
  Request.insert(Request.end(), Data.begin(), Data.end());
  uint8_t Response[256];  // an IPMI message holds at most 255 bytes
  const int Got = ipmi_cmd_raw(mContext, IPMI_BMC_IPMB_LUN_BMC, NetFunction, Request.data(),
                               static_cast<unsigned>(Request.size()), Response, sizeof Response);
  // A raw response is the command byte, then the completion code.
  if (Got >= 2) {
    Answer.Answered = true;
    Answer.Completion = Response[1];
    return Answer;
  }
  const int Error = ipmi_ctx_errnum(mContext);
  Answer.Error = Got < 0 ? ipmi_ctx_strerror(Error) : "an answer without a completion code";
  Answer.Permanent = Got < 0 && PermanentError(Error);
  Close();
  return Answer;
}

std::string BmcPassword(const std::string &File) {
  std::string Password;
  if (!File.empty()) {
    std::vector<uint8_t> Bytes;
    try {
      Bytes = toolfiles::ReadRegularFile(File, 4096, "BMC password file");
    } catch (const toolfiles::FileError &Error) {
      throw std::invalid_argument(Error.what());
    }
    Password.assign(Bytes.begin(), Bytes.end());
    const size_t End = Password.find_first_of("\r\n");
    if (End != std::string::npos) Password.resize(End);
  } else {
    const char *FromEnvironment = std::getenv("IPMI_PASSWORD");
    if (FromEnvironment == nullptr)
      throw std::invalid_argument("no BMC password: give --bmc-password-file FILE or set IPMI_PASSWORD");
    Password = FromEnvironment;
  }
  if (Password.size() > kMaxPassword)
    throw std::invalid_argument("the BMC password is longer than IPMI's 20 bytes" +
                                (File.empty() ? std::string(" (IPMI_PASSWORD)") : " (" + File + ")"));
  return Password;
}

}  // namespace emuboot
