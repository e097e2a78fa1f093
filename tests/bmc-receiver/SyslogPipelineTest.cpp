// SPDX-License-Identifier: BSD-2-Clause-Patent
// The syslog copy end to end, as a fleet would run it: the BMC's receiver
// sends each stored entry to a local rsyslogd (on a unix socket), which
// forwards it over TCP to a second rsyslogd on loopback, the fleet's
// collector. Every report arrives there once, in order, and parses as
// RFC 5424 with the entry's MessageId, Id, SEL record and the server's
// identity. Both daemons run in the foreground with their own config, pid
// file and work directory, on a port the test chose, and are stopped by pid.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BmcSetup.h"
#include "ReportBytes.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// One rsyslogd in the foreground, ours to stop.
class Rsyslogd {
 public:
  ~Rsyslogd() { Stop(); }
  // True means only that the process was spawned. A bad configuration or a taken port shows up
  // later, in the .out file, so callers wait for the port or the socket before relying on the
  // daemon.
  bool Start(const fs::path &Dir, const std::string &Name, const std::string &Config) {
    fs::create_directories(Dir / (Name + "-work"));
    const fs::path Conf = Dir / (Name + ".conf");
    std::ofstream(Conf) << "global(workDirectory=\"" << (Dir / (Name + "-work")).string() << "\")\n" << Config;
    const std::string Log = (Dir / (Name + ".out")).string();
    std::vector<std::string> Words = {"rsyslogd", "-n", "-f", Conf.string(), "-i", (Dir / (Name + ".pid")).string()};
    std::vector<char *> Argv;
    // Argv holds pointers into the strings of Words, so Words must stay unchanged until the spawn
    // call has returned.
    for (std::string &Word : Words) Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must come after the open of descriptor 1, because the actions run in the order added; stderr
    // then lands in the same log file as stdout.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    const int Spawned = posix_spawnp(&mPid, "rsyslogd", &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) mPid = -1;
    return Spawned == 0;
  }
  // Waits for the process to exit, so its files are no longer in use on return. Resetting mPid
  // makes a second call, such as the destructor's, do nothing.
  void Stop() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
  }
  // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
  // exited.
  bool Running() { return mPid > 0 && waitpid(mPid, nullptr, WNOHANG) == 0; }

 private:
  pid_t mPid = -1;
};

// Probes by connecting and closing at once without sending a byte, so the probe adds no message to
// the collected file.
bool Listening(int Port) {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  const bool Up = connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0;
  close(Fd);
  return Up;
}

// Polls 100 times with 100 ms between tries, so it gives up after about 10 seconds plus the time
// Done itself takes. The last call covers a condition that came true during the final sleep.
template <typename Condition>
bool WaitFor(Condition Done) {
  for (int Try = 0; Try < 100; Try++) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Done();
}

// A file that does not exist yet gives an empty list, which lets this be polled before the
// collector has written anything.
std::vector<std::string> LinesOf(const fs::path &Path) {
  std::vector<std::string> Out;
  std::ifstream In(Path);
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
}

TEST(SyslogPipeline, EveryReportReachesTheFleetsCollectorOnceInOrderParseable) {
#ifndef BMC_RECEIVER_PLUGIN
  GTEST_SKIP() << "the plugin was not built (libopenipmi-dev missing)";
#else
  if (bmc_sim::RunOutput("command -v rsyslogd").empty()) GTEST_SKIP() << "rsyslogd is not installed";
  if (!bmc_sim::BmcSimulator::Installed()) GTEST_SKIP() << "ipmi_sim or ipmitool is not installed";
  const fs::path Dir = fs::temp_directory_path() / ("bmc-syslog-" + std::to_string(getpid()));
  // A directory left by an earlier process with the same pid would otherwise add its old lines to
  // the count.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  // Removed last, once the daemons and the BMC below have stopped, whatever failed.
  const struct Remove {
    fs::path Path;
    ~Remove() { fs::remove_all(Path); }
  } Cleanup{Dir};
  const int CollectorPort = bmc_sim::FreePort(SOCK_STREAM);
  const fs::path Socket = Dir / "relay.sock", Collected = Dir / "collected.log";
  // Declared after Cleanup and before Bmc, so destruction runs BMC, relay, collector, then
  // directory removal.
  Rsyslogd Collector, Relay;
  ASSERT_TRUE(Collector.Start(Dir, "collector",
                              "module(load=\"imtcp\")\n"
                              "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(CollectorPort) +
                                  "\")\n"
                                  "action(type=\"omfile\" file=\"" + Collected.string() +
                                  "\" template=\"RSYSLOG_SyslogProtocol23Format\")\n"));
  ASSERT_TRUE(WaitFor([&] { return Listening(CollectorPort); })) << bmc_sim::BmcSimulator::ReadFile(Dir / "collector.out");
  // The relay keeps the BMC's own time stamp and forwards with octet-counted framing.
  ASSERT_TRUE(Relay.Start(Dir, "relay",
                          "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                          "input(type=\"imuxsock\" Socket=\"" + Socket.string() +
                              "\" UseSpecialParser=\"off\" ParseHostname=\"on\" IgnoreTimestamp=\"off\")\n"
                              "action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" + std::to_string(CollectorPort) +
                              "\" protocol=\"tcp\" TCP_Framing=\"octet-counted\" template=\"RSYSLOG_SyslogProtocol23Format\")\n"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Socket); })) << bmc_sim::BmcSimulator::ReadFile(Dir / "relay.out");

  bmctest::SetupBmc Bmc;
  ASSERT_EQ(Bmc.Start(Dir / "bmc", "syslog=unix:" + Socket.string()), "");
  // The last text carries quotes and a closing bracket, which RFC 5424 requires to be escaped
  // inside a parameter value.
  const char *Texts[] = {"GPT Verify Fail", "SecureBoot Verify Fail", "PK Verify Fail", "KEK Verify Fail",
                         "DB Verify Fail", "DBx Verify Fail", "BootOrder Verify Fail", "S2 ZC10R777 Mismatch",
                         "S7 DDD Added", "S3 OLD1 Lost", "SN Verify Fail", "Reboot \"now\" [x]"};
  for (const char *Text : Texts) ASSERT_EQ(Bmc.Send(bmctest::Report(Text, 1, "7.85")), 0) << Text;
  const size_t Count = std::size(Texts);
  // The result is ignored on purpose: if lines are missing, the size check below fails and prints
  // what did arrive.
  WaitFor([&] { return LinesOf(Collected).size() >= Count; });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a copy too many would come now
  const std::vector<std::string> Lines = LinesOf(Collected);
  std::vector<nlohmann::json> Entries;
  for (const std::string &Line : LinesOf(Bmc.EventLog())) Entries.push_back(nlohmann::json::parse(Line));
  ASSERT_EQ(Entries.size(), Count);
  ASSERT_EQ(Lines.size(), Count) << bmc_sim::BmcSimulator::ReadFile(Collected);
  // Groups: 1 priority, 2 time stamp, 3 host name, 4 process id, 5 message id, 6 all parameters
  // with their leading spaces, 7 message text. A value may hold a quote, backslash or closing
  // bracket only after a backslash.
  const std::regex Syslog(R"(^<(\d+)>1 (\S+) (\S+) corvane-receiver (\d+) (\S+) \[corvane@32473((?: \w+="(?:[^"\\\]]|\\.)*")+)\] (.*)$)");
  const std::regex Param(R"re( (\w+)="((?:[^"\\\]]|\\.)*)")re");
  for (size_t I = 0; I < Count; I++) {
    SCOPED_TRACE(Lines[I]);
    std::smatch M;
    ASSERT_TRUE(std::regex_match(Lines[I], M, Syslog));
    const nlohmann::json &E = Entries[I];
    // Priority is facility times 8 plus severity, so a Critical entry gives 16 * 8 + 2 = 130 and
    // any other gives 132.
    const int Severity = E["Severity"] == "Critical" ? 2 : 4;
    EXPECT_EQ(std::stoi(M[1]), 16 * 8 + Severity) << "local0";
    EXPECT_EQ(M[2], E["Created"].get<std::string>());
    EXPECT_EQ(std::stol(M[4]), Bmc.Pid());
    const std::string MessageId = E["MessageId"];
    // Keeps only what follows the last dot: "A.1.0.Name" becomes "Name". Without a dot, npos + 1
    // wraps to 0 and the whole string is compared.
    EXPECT_EQ(M[5], MessageId.substr(MessageId.rfind('.') + 1));
    EXPECT_EQ(M[7], E["Message"].get<std::string>());
    std::map<std::string, std::string> Params;
    const std::string Data = M[6];
    // Data is a named string because the iterator keeps pointing into it. The replacement drops
    // each escaping backslash, turning \" back into a plain quote.
    for (std::sregex_iterator P(Data.begin(), Data.end(), Param), End; P != End; ++P)
      Params[(*P)[1]] = std::regex_replace((*P)[2].str(), std::regex(R"(\\(.))"), "$1");
    // Looking up an absent parameter yields an empty string, so a missing one fails the comparison
    // instead of throwing.
    EXPECT_EQ(Params["MessageId"], MessageId);
    EXPECT_EQ(Params["EntryId"], std::to_string(I + 1)) << "in order, each once";
    EXPECT_EQ(Params["SelRecord"], std::to_string(I + 1));
    EXPECT_EQ(Params["EventGroupId"], "1");
    EXPECT_EQ(Params["SystemGuid"], bmctest::SetupBmc::kGuid);
    EXPECT_EQ(Params["SerialNumber"], bmctest::SetupBmc::kSerial);
    for (size_t A = 0; A < E["MessageArgs"].size(); A++)
      EXPECT_EQ(Params["Arg" + std::to_string(A + 1)], E["MessageArgs"][A].get<std::string>());
  }
  EXPECT_TRUE(Collector.Running());
  EXPECT_TRUE(Relay.Running());
#endif
}

}  // namespace
