// SPDX-License-Identifier: BSD-2-Clause-Patent
// A scenario file as one JSON document. A variant names the scenario it
// starts from and lists its changes as RFC 6902 JSON Patch operations:
//
//   { "extends": "sas-server.json",
//     "name": "SAS server, disk in slot 3 swapped",
//     "changes": [ { "op": "replace",
//                    "path": "/storage/scsi_adapters/0/targets/2/serial",
//                    "value": "ZC2NEW01" } ] }
//
// so a variant says exactly what differs and nothing else.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SourceMap.h"

namespace emuboot {

struct ScenarioDocument {
  nlohmann::json Document;                  // with every change applied
  std::shared_ptr<SourceMap> Sources;       // which file each value came from
  std::vector<std::string> Chain;           // the file given, then each file it extends
};

// Throws ScenarioError on an unreadable or malformed file, an unknown key of
// a variant, a change that cannot be applied, or a loop of extends.
ScenarioDocument LoadScenarioDocument(const std::string &File);

}  // namespace emuboot
