// SPDX-License-Identifier: BSD-2-Clause-Patent
// emuboot is built on the emulated-server library: its scenario reader and
// summary name the library's scenario and machine types as their own.
#pragma once
#include "EmulatedServer.h"
#include "Scenario.h"
#include "ScenarioError.h"

namespace emuboot {
using namespace emu::server;
}  // namespace emuboot
