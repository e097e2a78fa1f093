// The one place this tool takes the run's record layouts from (the metric
// table, the three records, the packed disk inventory, hex and dump files).
#pragma once
#include "RunRecords.h"

namespace corvanenv {
namespace rec = ::records;
using Bytes = rec::Bytes;
}  // namespace corvanenv
