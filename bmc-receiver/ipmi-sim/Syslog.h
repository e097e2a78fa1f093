// SPDX-License-Identifier: BSD-2-Clause-Patent
// The copy of each stored entry for the fleet's log pipeline: one RFC 5424
// message with structured data, sent as a datagram to a unix socket or to a
// UDP port on loopback.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace bmcreceiver {

// What one syslog message carries.
struct SyslogRecord {
  std::time_t Created = 0;
  std::string Severity;   // "Critical", "Warning", "OK"
  std::string Key;        // MSGID: the registry key (at most 32 characters)
  std::string Message;    // the entry's Message
  // SD-PARAMs of the "corvane@32473" element, in order (values escaped here).
  std::vector<std::pair<std::string, std::string>> Params;
};

/**
  The RFC 5424 text of Record: "<PRI>1 TIMESTAMP HOSTNAME corvane-receiver
  PROCID MSGID [corvane@32473 ...] MSG", facility local0, the severity
  from the entry's (Critical: crit, Warning: warning, OK: info).
**/
std::string FormatSyslog(const SyslogRecord &Record, const std::string &HostName, long ProcessId);

class SyslogSink {
 public:
  SyslogSink() = default;
  SyslogSink(const SyslogSink &) = delete;
  SyslogSink &operator=(const SyslogSink &) = delete;
  ~SyslogSink();

  /**
    Takes "unix:/path/to/socket" or "udp:127.0.0.1:PORT" (a loopback
    address: the receiver sends to a relay on its own BMC).
  **/
  bool Open(const std::string &Target, std::string *Error);

  /**
    Sends Text as one datagram. Error says why not.
  **/
  bool Send(const std::string &Text, std::string *Error);

  bool Enabled() const { return mFd >= 0; }
  const std::string &Target() const { return mTarget; }

 private:
  int mFd = -1;
  std::string mTarget;
  sockaddr_storage mAddress{};
  socklen_t mAddressSize = 0;
  bool mConnected = false;
};

}  // namespace bmcreceiver
