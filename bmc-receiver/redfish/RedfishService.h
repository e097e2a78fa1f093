// SPDX-License-Identifier: BSD-2-Clause-Patent
// The read-only Redfish resources over a receiver's kept logs: the service
// root, the BMC's Manager with its EventLog and SEL log services and their
// entries, a minimal ComputerSystem that entries name as their origin, its
// Storage with a Drive per slot the kept log names, and the message
// registries. No HTTP here: the server hands each GET over and
// sends the reply back, so tests and benchmarks call it directly.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KeptLog.h"
#include "RegistryFiles.h"

namespace redfish {

using QueryParams = std::multimap<std::string, std::string>;

struct Reply {
  int Status = 200;
  std::string Body;  // JSON
};

struct ServiceOptions {
  std::string LogPath;      // the event log (its state file is LogPath + ".state")
  std::string SelLogPath;   // the SEL log; empty: no SEL log service
  std::string RegistryDir;  // empty: no registries published
  size_t PageSize = 1000;   // most entries in one reply; the rest behind Members@odata.nextLink
  std::string SystemUuid;   // the ComputerSystem's UUID and serial number, when known
  std::string SystemSerial;
  // Where the receiver's entries point (its system=, controller= and
  // storage=, with its defaults), so every link in an entry resolves here.
  std::string System = "/redfish/v1/Systems/system";
  unsigned Controller = 0;
  std::string Storage;  // empty: System + "/Storage/" + Controller
};

class RedfishService {
 public:
  // Throws RegistryError when the registries cannot be published. Errors
  // gets a line for each log line skipped and each file that cannot be read.
  RedfishService(ServiceOptions Options, std::ostream &Errors);
  // The reply to GET Path (percent-decoding done) with its query.
  Reply Get(const std::string &Path, const QueryParams &Query);
  // The reply to any other method: 405, the service is read-only.
  static Reply MethodNotAllowed(const std::string &Method, const std::string &Path);
  // The reply to a request the HTTP server could not take as it stands.
  static Reply BadRequest(const std::string &Path);

 private:
  struct LogService {
    std::string Id, Name, EntryType, Uri;
    std::unique_ptr<KeptLog> Log;
  };
  Reply ServiceRoot() const;
  Reply Managers() const;
  Reply Manager() const;
  Reply LogServices() const;
  Reply LogServiceResource(const LogService &S) const;
  Reply Entries(LogService &S, const std::string &Path, const QueryParams &Query);
  Reply Entry(LogService &S, const std::string &Path, const std::string &Id);
  Reply Systems() const;
  Reply System() const;
  Reply StorageCollection() const;
  Reply Storage();
  Reply Drive(const std::string &Path, const std::string &Id);
  Reply Registries() const;
  Reply Registry(const RegistryFile &R) const;

  ServiceOptions mOptions;
  std::ostream &mErrors;
  std::vector<LogService> mServices;
  std::vector<RegistryFile> mRegistries;
};

}  // namespace redfish
