// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ShownText.h"

#include "HexText.h"

namespace emuboot {

std::string Shown(const std::string &Text) { return tooltext::Escaped(Text, ""); }

}  // namespace emuboot
