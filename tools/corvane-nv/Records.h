// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one place this tool takes the run's record layouts from (the metric
// table, the three records, the packed disk inventory, hex and dump files)
// and its text forms: the records library and the public layout headers.
#pragma once
#include "RunRecords.h"

namespace corvanenv {
namespace rec = ::records;
// Hex numbers and escaped device text, as every tool writes them.
namespace text = ::tooltext;
using Bytes = rec::Bytes;
}  // namespace corvanenv
