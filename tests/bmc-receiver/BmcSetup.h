// SPDX-License-Identifier: BSD-2-Clause-Patent
// A BMC started by the receiver's own set-up script (bmc-receiver/bmc-setup.sh)
// for the end-to-end tests: ipmi_sim with the plugin and its SDRs on a free
// loopback port, in a directory of the test's, stopped by its pid.
#pragma once
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "BmcSimulator.h"

namespace bmctest {

namespace fs = std::filesystem;

class SetupBmc {
 public:
  SetupBmc() = default;
  SetupBmc(const SetupBmc &) = delete;
  SetupBmc &operator=(const SetupBmc &) = delete;
  ~SetupBmc() { Stop(); }

  static constexpr const char *kGuid = "a1234567-89ab-cdef-a123-456789abcdef";
  static constexpr const char *kSerial = "SRV-0042";

  /**
    Runs the set-up script for Dir on a free port with these plugin options
    and script arguments. Returns "" or the script's output.
  **/
  std::string Start(const fs::path &Dir, const std::string &PluginOptions = "", const std::string &Arguments = "") {
    mDir = Dir;
    mLanPort = bmc_sim::FreePort(SOCK_DGRAM);
    int Code = -1;
    const std::string Output = bmc_sim::RunOutput(Command(Arguments, PluginOptions), &Code);
    if (Code != 0) return Output.empty() ? "set-up failed" : Output;
    return "";
  }

  // The script's command line for this BMC (IPMI_PASSWORD in its
  // environment only); a --build among Arguments comes later and wins.
  std::string Command(const std::string &Arguments, const std::string &PluginOptions) const {
    return "IPMI_PASSWORD=" + std::string(kPassword) + " bash " BMC_SETUP_SCRIPT " --dir '" + mDir.string() +
           "' --lan-port " + std::to_string(mLanPort) + " --build " CORVANE_BUILD_DIR " --system-guid " + kGuid +
           " --serial " + kSerial + " " + Arguments + (PluginOptions.empty() ? "" : " -- " + PluginOptions);
  }

  pid_t Pid() const {
    const std::string Text = bmc_sim::BmcSimulator::ReadFile(mDir / "ipmi_sim.pid");
    return Text.empty() ? -1 : static_cast<pid_t>(std::stol(Text));
  }

  // Ends the simulator the script started, by its pid (it is not our child: polled).
  void Stop() {
    const pid_t Pid = mDir.empty() ? -1 : this->Pid();
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    for (int Try = 0; Try < 50 && kill(Pid, 0) == 0; ++Try) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(Pid, 0) == 0) kill(Pid, SIGKILL);
    fs::remove(mDir / "ipmi_sim.pid");
  }

  std::string Ipmitool(const std::string &Arguments) const {
    return "ipmitool -I lanplus -H 127.0.0.1 -p " + std::to_string(mLanPort) + " -C 3 -N 10 -R 1 -U admin -P " +
           kPassword + " " + Arguments;
  }

  // `ipmitool raw 0x3c 0x01 ...` of a request: 0 when answered 0x00.
  int Send(const std::vector<uint8_t> &Data, std::string *Output = nullptr) const {
    std::string Arguments = "raw 0x3c 0x01";
    char Byte[6];
    for (uint8_t B : Data) {
      std::snprintf(Byte, sizeof Byte, " 0x%02x", B);
      Arguments += Byte;
    }
    int Code = -1;
    const std::string Out = bmc_sim::RunOutput(Ipmitool(Arguments), &Code);
    if (Output != nullptr) *Output = Out;
    return Code;
  }

  fs::path EventLog() const { return mDir / "events.jsonl"; }
  fs::path SelLog() const { return mDir / "sel.jsonl"; }
  std::string Output() const { return bmc_sim::BmcSimulator::ReadFile(mDir / "ipmi_sim.log"); }

 private:
  static constexpr const char *kPassword = "bmc-setup-test";
  fs::path mDir;
  int mLanPort = -1;
};

}  // namespace bmctest
