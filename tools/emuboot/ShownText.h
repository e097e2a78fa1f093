// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text that came from outside the tool (a scenario, a device, a driver's
// log) as the summary shows it: a scenario from someone else must not be
// able to drive the terminal or break a JSON reader.
#pragma once
#include <string>

namespace emuboot {

// Printable ASCII as is; '\' and every other byte (control characters,
// DEL, bytes of multi-byte characters) as \xNN, so the result is plain
// ASCII and the escape cannot be forged by the text itself.
std::string Shown(const std::string &Text);

}  // namespace emuboot
