// SPDX-License-Identifier: BSD-2-Clause-Patent
// The main of each test program on the platform built from EDK II's source:
// skipped (77) when a program its boots need is missing, then the platform
// built (reusing what an earlier run kept in the cache), then the tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "BmcSimulator.h"
#include "BootHarness.h"

namespace qemu_boot {

// Programs: what the boots call besides the BMC simulator; Targets: the
// build-ovmf.sh options naming the builds the tests boot.
inline int RunEdk2Tests(int Argc, char **Argv, const std::vector<const char *> &Programs, const std::string &Targets) {
  std::string Missing = MissingPrerequisite(Programs);
  if (Missing.empty() && !bmc_sim::BmcSimulator::Installed()) Missing = "ipmi_sim or ipmitool is not installed";
  if (!Missing.empty()) {
    std::printf("SKIP: %s; install the packages of scripts/deps.sh test\n", Missing.c_str());
    return kSkipped;
  }
  const CommandResult Build = RunCommand(Quote(std::string(PROJECT_SOURCE_DIR) + "/edk2/build-ovmf.sh") + " --cache " +
                                         Quote(EDK2_CACHE) + " " + Targets);
  std::cout << Build.Output;
  if (Build.ExitCode == kSkipped) return kSkipped;
  if (Build.ExitCode != 0) {
    std::printf("edk2/build-ovmf.sh failed with status %d\n", Build.ExitCode);
    return 1;
  }
  ::testing::InitGoogleTest(&Argc, Argv);
  return RUN_ALL_TESTS();
}

}  // namespace qemu_boot
