// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot's conversation with the TPM, as the summary shows it: each
// command the drivers submitted (name, handles, size, response code), and
// the CMOS write of the new platform authorization, told by its size and by
// whether it matches the authorization sent to the TPM, never by its bytes.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Emulator/Tcg2Device.h"

namespace emuboot {

// One entry per SubmitCommand call, in order.
nlohmann::json TpmCommandTrace(const std::vector<emu::TpmExchange> &Traffic);

// The data bytes written to the CMOS bank behind index port 0x72 and data
// port 0x73, compared with the new authorization of the last
// TPM2_HierarchyChangeAuth in Traffic.
nlohmann::json CmosWrite(const std::vector<std::pair<uint16_t, uint8_t>> &PortWrites,
                         const std::vector<emu::TpmExchange> &Traffic);

}  // namespace emuboot
