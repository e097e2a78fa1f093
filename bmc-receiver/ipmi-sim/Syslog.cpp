// SPDX-License-Identifier: BSD-2-Clause-Patent
// RFC 5424 messages to a datagram socket.
#include "Syslog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bmc-report/LogEntry.h"

namespace bmcreceiver {

namespace {

// Turns a stored entry into one line of syslog text and sends it as a single datagram to a unix
// socket or a loopback UDP port. FormatSyslog only builds text; SyslogSink holds the descriptor
// and the address that Open sets up and Send uses, so Open has to succeed before Send is called.
// The host name and the key pass through HeaderField and the parameter values through ParamValue,
// since each place has its own forbidden characters. Failures come back as false with a reason in
// Error.
constexpr int kFacilityLocal0 = 16;

// Any other text, "OK" included, gets 6, so an unknown severity goes out as informational.
int SeverityCode(const std::string &Severity) {
  if (Severity == "Critical") return 2;
  if (Severity == "Warning") return 4;
  return 6;
}

// An SD-PARAM value: '"', '\' and ']' escaped with a backslash.
std::string ParamValue(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    // An unescaped quote would end the value early: a"b] goes out as a\"b\].
    if (C == '"' || C == '\\' || C == ']') Out += '\\';
    Out += C;
  }
  return Out;
}

// A header field: printable ASCII without blanks, at most Max characters, "-" when empty.
std::string HeaderField(const std::string &Text, size_t Max) {
  std::string Out;
  // Characters out of range are dropped and do not count toward Max: "bmc 1" gives "bmc1".
  for (char C : Text)
    if (C > 0x20 && C < 0x7F && Out.size() < Max) Out += C;
  return Out.empty() ? "-" : Out;
}

}  // namespace

std::string FormatSyslog(const SyslogRecord &Record, const std::string &HostName, long ProcessId) {
  // The number in angle brackets is facility times 8 plus severity: 16 * 8 + 2 = 130 for Critical,
  // 132 for Warning, 134 for the rest.
  std::string Text = "<" + std::to_string(kFacilityLocal0 * 8 + SeverityCode(Record.Severity)) + ">1 " +
                     bmcreport::Iso8601(Record.Created) + " " + HeaderField(HostName, 255) + " corvane-receiver " +
                     std::to_string(ProcessId) + " " + HeaderField(Record.Key, 32) + " [corvane@32473";
  for (const auto &Param : Record.Params) Text += " " + Param.first + "=\"" + ParamValue(Param.second) + "\"";
  // The message is printable ASCII (every text from a host is escaped), so it goes without a BOM.
  return Text + "] " + Record.Message;
}

SyslogSink::~SyslogSink() {
  if (mFd >= 0) close(mFd);
}

bool SyslogSink::Open(const std::string &Target, std::string *Error) {
  mTarget = Target;
  if (Target.rfind("unix:", 0) == 0) {
    const std::string Path = Target.substr(5);
    sockaddr_un Address{};
    // The path must leave one byte of sun_path free: Address starts zeroed, so the byte after the
    // copied path is its terminator.
    if (Path.empty() || Path.size() >= sizeof(Address.sun_path)) {
      *Error = "syslog=" + Target + ": a socket path of 1-" + std::to_string(sizeof(Address.sun_path) - 1) + " bytes";
      return false;
    }
    Address.sun_family = AF_UNIX;
    std::memcpy(Address.sun_path, Path.c_str(), Path.size());
    std::memcpy(&mAddress, &Address, sizeof(Address));
    mAddressSize = sizeof(Address);
    // This socket is not connected: each sendto looks the path up again, so a listener that binds
    // the path anew is reached.
    mFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  } else if (Target.rfind("udp:", 0) == 0) {
    const std::string Rest = Target.substr(4);
    const size_t Colon = Rest.rfind(':');
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    char *End = nullptr;
    const unsigned long Port = Colon == std::string::npos ? 0 : std::strtoul(Rest.c_str() + Colon + 1, &End, 10);
    // Without a colon the first test ends the chain, so the null End is not dereferenced. *End
    // catches text after the digits, and the shift leaves the first octet, 127 for 127.0.0.1.
    if (Colon == std::string::npos || Port == 0 || Port > 65535 || *End != 0 ||
        inet_pton(AF_INET, Rest.substr(0, Colon).c_str(), &Address.sin_addr) != 1 ||
        (ntohl(Address.sin_addr.s_addr) >> 24) != 127) {
      *Error = "syslog=" + Target + ": give udp:127.x.x.x:PORT (a relay on this BMC's loopback)";
      return false;
    }
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    std::memcpy(&mAddress, &Address, sizeof(Address));
    mAddressSize = sizeof(Address);
    mFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connected, so a relay that is not listening shows as ECONNREFUSED
    // on a later send instead of nothing at all.
    if (mFd >= 0 && connect(mFd, reinterpret_cast<const sockaddr *>(&mAddress), mAddressSize) != 0) {
      *Error = "syslog=" + Target + ": " + std::strerror(errno);
      return false;
    }
    mConnected = true;
  } else {
    *Error = "syslog=" + Target + ": give unix:/path/to/socket or udp:127.0.0.1:PORT";
    return false;
  }
  if (mFd < 0) {
    *Error = "syslog=" + Target + ": no socket: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SyslogSink::Send(const std::string &Text, std::string *Error) {
  for (;;) {
    const ssize_t Sent = mConnected ? send(mFd, Text.data(), Text.size(), MSG_NOSIGNAL)
                                    : sendto(mFd, Text.data(), Text.size(), MSG_NOSIGNAL,
                                             reinterpret_cast<const sockaddr *>(&mAddress), mAddressSize);
    if (Sent == static_cast<ssize_t>(Text.size())) return true;
    // A signal before anything was sent is no failure; the same datagram is tried again.
    if (Sent < 0 && errno == EINTR) continue;
    *Error = Sent < 0 ? std::strerror(errno) : "cut short";
    return false;
  }
}

}  // namespace bmcreceiver
