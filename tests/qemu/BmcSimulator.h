// SPDX-License-Identifier: BSD-2-Clause-Patent
// OpenIPMI's BMC simulator with the report receiver plugin, for tests: it
// listens on loopback only, on a LAN (RMCP+) port and a serial port for
// QEMU's ipmi-bmc-extern that it picks free, keeps its SEL and the event log
// in its own directory, and is stopped by its process id.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace bmc_sim {

namespace fs = std::filesystem;

// A port nothing listens on now (the kernel's choice for port 0).
inline int FreePort(int Type) {
  const int Fd = socket(AF_INET, Type, 0);
  if (Fd < 0) return -1;
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  int Port = -1;
  if (bind(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0 &&
      getsockname(Fd, reinterpret_cast<sockaddr *>(&Address), &Size) == 0)
    Port = ntohs(Address.sin_port);
  close(Fd);
  return Port;
}

inline std::string RunOutput(const std::string &CommandLine, int *ExitCode = nullptr) {
  std::string Output;
  FILE *Pipe = popen((CommandLine + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return Output;
  char Chunk[4096];
  size_t Count;
  while ((Count = fread(Chunk, 1, sizeof Chunk, Pipe)) > 0) Output.append(Chunk, Count);
  const int Status = pclose(Pipe);
  if (ExitCode != nullptr) *ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Output;
}

class BmcSimulator {
 public:
  static bool Installed() {
    return RunOutput("command -v ipmi_sim && command -v ipmitool").find("ipmitool") != std::string::npos;
  }

  BmcSimulator() = default;
  BmcSimulator(const BmcSimulator &) = delete;
  BmcSimulator &operator=(const BmcSimulator &) = delete;
  ~BmcSimulator() { Stop(); }

  // How a simulator is set up besides the plugin options.
  struct Setup {
    bool EventLog = true;         // log=Dir/events.jsonl before the options
    unsigned SelEntries = 1000;   // the SEL's size (sel_enable)
    bool SetSelClock = true;      // `sel time set now` once it answers, so SEL times are real
  };

  /**
    Starts ipmi_sim in Dir (made fresh) with the plugin and these plugin
    options (the event log is Dir/events.jsonl unless Settings say none)
    and waits until it answers on its LAN port. Returns "" or what went
    wrong (for a simulator that ended at start, with its output).
  **/
  std::string Start(const fs::path &Dir, const std::string &Plugin, const std::string &Options = "") {
    return Start(Dir, Plugin, Options, Setup());
  }
  std::string Start(const fs::path &Dir, const std::string &Plugin, const std::string &Options, const Setup &Settings) {
    Stop();
    mDir = Dir;
    mSettings = Settings;
    fs::remove_all(Dir);
    fs::create_directories(Dir / "state");
    mLanPort = FreePort(SOCK_DGRAM);
    mSerialPort = FreePort(SOCK_STREAM);
    if (mLanPort < 0 || mSerialPort < 0) return "no free loopback port";
    // The plugin's option string inside the config's double quotes: a
    // quote cannot be in it, a backslash escapes a blank for the plugin.
    std::string PluginOptions = Settings.EventLog ? "log=" + Escape(EventLog().string()) : "";
    if (!Options.empty()) PluginOptions += (PluginOptions.empty() ? "" : " ") + Options;
    std::ofstream Config(Dir / "lan.conf");
    Config << "name \"bmc\"\n"
           << "set_working_mc 0x20\n"
           << "  startlan 1\n"
           << "    addr 127.0.0.1 " << mLanPort << "\n"
           << "    priv_limit admin\n"
           << "    allowed_auths_callback none md2 md5 straight\n"
           << "    allowed_auths_user none md2 md5 straight\n"
           << "    allowed_auths_operator none md2 md5 straight\n"
           << "    allowed_auths_admin none md2 md5 straight\n"
           << "    guid a123456789abcdefa123456789abcdef\n"
           << "  endlan\n"
           << "  serial kcs 127.0.0.1 " << mSerialPort << " codec VM\n"
           << "  loadlib \"" << Plugin << "\" \"" << PluginOptions << "\"\n"
           << "  user 2 true \"" << kUser << "\" \"" << kPassword << "\" admin 10 none md2 md5 straight\n";
    Config.close();
    std::ofstream Commands(Dir / "commands");
    Commands << "mc_setbmc 0x20\n"
             << "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\n"
             << "sel_enable 0x20 " << Settings.SelEntries << " 0x0a\n"
             << "mc_enable 0x20\n";
    Commands.close();
    fs::remove(Dir / "ipmi_sim.log");
    return Launch();
  }

  /**
    Stops the simulator and starts it again on the same files, ports,
    state (its SEL) and event log. Returns "" or what went wrong.
  **/
  std::string Restart() {
    Stop();
    return Launch();
  }

  // A blank or backslash of a path escaped for the plugin's option string.
  static std::string Escape(const std::string &Path) {
    std::string Out;
    for (char C : Path) {
      if (C == ' ' || C == '\\') Out += '\\';
      Out += C;
    }
    return Out;
  }

  // Ends the simulator this object started, by its pid.
  void Stop() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    for (int Try = 0; Try < 50; ++Try) {
      if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
        mPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
  }

  // An ipmitool command line against the simulator's LAN interface (cipher
  // suite 3 named, so ipmitool does not wait 10 s asking for the list).
  // One attempt with a 10 s wait: by default lanplus sends a request again
  // after 1 s without an answer, and the simulator takes each copy of a
  // report as a report of its own (seen when a loaded machine delays the
  // receiver's fsync).
  std::string Ipmitool(const std::string &Arguments) const {
    return "ipmitool -I lanplus -H 127.0.0.1 -p " + std::to_string(mLanPort) + " -C 3 -N 10 -R 1 -U " + kUser +
           " -P " + kPassword + " " + Arguments;
  }

  // The SEL records' lines of `sel list`.
  std::vector<std::string> SelList() const {
    std::vector<std::string> Lines;
    std::istringstream Text(RunOutput(Ipmitool("sel list")));
    std::string Line;
    while (std::getline(Text, Line))
      if (Line.find(" | ") != std::string::npos) Lines.push_back(Line);
    return Lines;
  }

  // The event log's lines.
  std::vector<std::string> EventLogLines() const {
    std::vector<std::string> Lines;
    std::istringstream Text(ReadFile(EventLog()));
    std::string Line;
    while (std::getline(Text, Line)) Lines.push_back(Line);
    return Lines;
  }

  fs::path EventLog() const { return mDir / "events.jsonl"; }
  int SerialPort() const { return mSerialPort; }
  int LanPort() const { return mLanPort; }
  pid_t Pid() const { return mPid; }

  static std::string ReadFile(const fs::path &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

  // What the simulator printed (stdout and stderr, every run in this directory).
  std::string Output() const { return ReadFile(mDir / "ipmi_sim.log"); }
  fs::path Directory() const { return mDir; }

 private:
  std::string Launch() {
    const std::string Log = (mDir / "ipmi_sim.log").string();
    const std::string ConfigPath = (mDir / "lan.conf").string(), CommandsPath = (mDir / "commands").string(),
                      StatePath = (mDir / "state").string();
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    std::vector<std::string> Words = {"ipmi_sim", "-c", ConfigPath, "-f", CommandsPath, "-n", "-s", StatePath};
    std::vector<char *> Argv;
    for (std::string &Word : Words) Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    const int Spawned = posix_spawnp(&mPid, "ipmi_sim", &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) {
      mPid = -1;
      return "ipmi_sim did not start";
    }
    for (int Try = 0; Try < 100; ++Try) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int Status = 0;
      if (waitpid(mPid, &Status, WNOHANG) == mPid) {
        mPid = -1;
        return "ipmi_sim ended at start: " + ReadFile(Log);
      }
      // One short try each time (-N 1 -R 1), not ipmitool's own retries.
      int Code = -1;
      RunOutput(Ipmitool("-N 1 -R 1 mc info"), &Code);
      if (Code == 0) {
        if (mSettings.SetSelClock) RunOutput(Ipmitool("sel time set now"));
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "ipmi_sim does not answer on port " + std::to_string(mLanPort);
  }

  static constexpr const char *kUser = "admin";
  static constexpr const char *kPassword = "bmc-test";
  fs::path mDir;
  Setup mSettings;
  int mLanPort = -1;
  int mSerialPort = -1;
  pid_t mPid = -1;
};

}  // namespace bmc_sim
