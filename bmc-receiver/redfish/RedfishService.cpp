// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RedfishService.h"

#include <map>
#include <nlohmann/json.hpp>

#include "ToolFiles.h"

namespace redfish {

namespace {

using Json = nlohmann::json;

// Answers read-only Redfish requests with JSON built from the options, the registry files and the
// kept logs. Get trims the path, compares it with the known URIs in turn and calls the method of
// the matching resource; a path that matches nothing gets 404. The entry, storage and drive
// resources each call KeptLog::Read once per request and work on that snapshot, so the counts and
// entries of one reply agree, and a failed read becomes a 500. The constructor must put the event
// log first in mServices, because the storage and drive resources take the front one.
constexpr const char *kRoot = "/redfish/v1";
constexpr const char *kManager = "/redfish/v1/Managers/bmc";
constexpr const char *kLogServices = "/redfish/v1/Managers/bmc/LogServices";
constexpr const char *kRegistries = "/redfish/v1/Registries";
constexpr size_t kMaxStateBytes = 64u << 10;

// The double braces make an object with one member; with single braces nlohmann::json would build
// an array of two strings.
Json Link(const std::string &Uri) { return {{"@odata.id", Uri}}; }

Reply Ok(const Json &J) { return {200, J.dump()}; }

// A resource collection of these member URIs.
Reply Collection(const std::string &Uri, const std::string &Type, const std::string &Name,
                 const std::vector<std::string> &Members) {
  // Set to an array from the start, so that a collection without members is written as [] and not
  // as null.
  Json Links = Json::array();
  for (const std::string &M : Members) Links.push_back(Link(M));
  return Ok({{"@odata.id", Uri},
             {"@odata.type", "#" + Type + "." + Type},
             {"Name", Name},
             {"Members@odata.count", Links.size()},
             {"Members", Links}});
}

// A Redfish error body: one message from DMTF's Base registry.
Reply Error(int Status, const std::string &Key, const std::string &Message, const Json &Args, const char *Resolution) {
  // The same Id stands as the error's code and as the MessageId, for example
  // "Base.1.8.ResourceMissingAtURI".
  const std::string Id = "Base.1.8." + Key;
  Json Info = {{"@odata.type", "#Message.v1_1_1.Message"},
               {"MessageId", Id},
               {"Message", Message},
               {"MessageArgs", Args},
               {"Severity", "Critical"},
               {"MessageSeverity", "Critical"},
               {"Resolution", Resolution}};
  return {Status, Json{{"error", {{"code", Id}, {"message", Message}, {"@Message.ExtendedInfo", Json::array({Info})}}}}
                      .dump()};
}

Reply NotFound(const std::string &Path) {
  return Error(404, "ResourceMissingAtURI", "The resource at the URI " + Path + " was not found.", Json::array({Path}),
               "Place a valid resource at the URI or correct the URI and resubmit the request.");
}

Reply ReadFailed(const std::string &What) {
  return Error(500, "InternalError", "The log could not be read: " + What + ".", Json::array(),
               "Nothing was served from it: look at the log's files on the BMC.");
}

// A $top or $skip value: a decimal number without sign, or -1.
long long Count(const QueryParams &Query, const char *Name, bool *Bad) {
  auto Found = Query.find(Name);
  if (Found == Query.end()) return -1;
  const std::string &V = Found->second;
  // Nine digits always fit, so stoll cannot throw. An empty value, "-5" and "+5" all set Bad; as
  // -1 also means that the parameter is absent, the caller has to look at Bad.
  if (V.empty() || V.size() > 9 || V.find_first_not_of("0123456789") != std::string::npos) {
    *Bad = true;
    return -1;
  }
  return std::stoll(V);
}

// The log service's state as the receiver last wrote it (PATH.state): Full
// and the drop counts. A missing or unreadable state file says that nothing
// is known, never "not full".
Json StateOf(const std::string &StatePath, const std::string &Service, std::string *Problem) {
  std::vector<uint8_t> Bytes;
  try {
    Bytes = toolfiles::ReadRegularFile(StatePath, kMaxStateBytes, "log state file");
  } catch (const toolfiles::FileError &E) {
    *Problem = E.Problem() == toolfiles::FileError::Kind::Missing
                   ? "the receiver's state file " + StatePath + " does not exist: whether the log is full is not known"
                   : std::string(E.what()) + ": whether the log is full is not known";
    // This becomes a JSON null, by which LogServiceResource tells an unknown state from a known
    // one; Problem then goes out as its note.
    return nullptr;
  }
  Json J = Json::parse(Bytes.begin(), Bytes.end(), nullptr, false);
  if (J.is_discarded() || !J.is_object()) {
    *Problem = "the receiver's state file " + StatePath + " does not parse: whether the log is full is not known";
    return nullptr;
  }
  // Only a boolean "Full" is required here. The other members are optional, so whoever reads them
  // has to check their types first.
  if (!J.contains(Service) || !J[Service].is_object() || !J[Service].contains("Full") ||
      !J[Service]["Full"].is_boolean()) {
    *Problem = "the receiver's state file " + StatePath + " says nothing of " + Service +
               ": whether the log is full is not known";
    return nullptr;
  }
  return J[Service];
}

// What the kept event log says of one drive: its latest slot entry's.
struct DriveFacts {
  std::string Kind;      // "replaced", "added" or "lost"
  std::string Serial;    // the serial that entry reports
  std::string Location;  // the latest StorageDevice message's argument for it; empty when none named it
  std::string Entry;     // that entry's @odata.id
};

// Slot numbers in their order (shorter first), other Ids after them by text.
struct SlotOrder {
  // By length first, "9" comes before "10", which plain text order would turn round. "7" and "07"
  // stay two different keys.
  bool operator()(const std::string &A, const std::string &B) const {
    return A.size() != B.size() ? A.size() < B.size() : A < B;
  }
};

// Gives an empty text for a missing place, a value that is no string and a line that did not
// parse, so DrivesOf needs no checks of its own.
std::string TextAt(const Json &J, const Json::json_pointer &Where) {
  return J.contains(Where) && J[Where].is_string() ? J[Where].get<std::string>() : std::string();
}

// Every drive whose URI, Storage + "/Drives/<Id>", an entry names as its
// OriginOfCondition; the log is oldest first, so the latest entry wins.
std::map<std::string, DriveFacts, SlotOrder> DrivesOf(const LogSnapshot &Log, const std::string &Storage) {
  const std::string Prefix = Storage + "/Drives/";
  std::map<std::string, DriveFacts, SlotOrder> Drives;
  for (const auto &F : Log.Files) {
    for (const LogLine &Line : F->Lines) {
      if (Line.Text.find("/Drives/") == std::string::npos) continue;  // most entries: no parse
      const Json J = Json::parse(Line.Text, nullptr, false);
      const std::string Origin = TextAt(J, "/Links/OriginOfCondition/@odata.id"_json_pointer);
      const std::string Kind = TextAt(J, "/Oem/Corvane/Kind"_json_pointer);
      if (Origin.compare(0, Prefix.size(), Prefix) != 0) continue;
      // Entries of another kind are passed over before the map is touched, so they neither create
      // a drive nor change one.
      if (Kind != "replaced" && Kind != "added" && Kind != "lost") continue;
      const std::string Id = Origin.substr(Prefix.size());
      // Only a direct child of Drives counts: "3" is taken, while "3/x" and an empty Id are not.
      if (Id.empty() || Id.find('/') != std::string::npos) continue;
      // Creates the drive when it is first named; later entries overwrite Kind, Serial and Entry.
      // Location is set only by a StorageDevice message with a non-empty argument, so the last
      // known one survives entries that lack it.
      DriveFacts &D = Drives[Id];
      D.Kind = Kind;
      D.Serial = TextAt(J, "/Oem/Corvane/Serial"_json_pointer);
      D.Entry = TextAt(J, "/@odata.id"_json_pointer);
      const Json::json_pointer Arg("/MessageArgs/0");
      if (TextAt(J, "/MessageId"_json_pointer).rfind("StorageDevice.", 0) == 0 && !TextAt(J, Arg).empty())
        D.Location = TextAt(J, Arg);
    }
  }
  return Drives;
}

// "/redfish/v1/Systems/abc" gives "abc". Without a slash, rfind's npos plus 1 wraps to 0 and the
// whole text is returned.
std::string LastStep(const std::string &Uri) { return Uri.substr(Uri.rfind('/') + 1); }

}  // namespace

// Each KeptLog keeps Errors by reference, so the stream has to outlive the service.
RedfishService::RedfishService(ServiceOptions Options, std::ostream &Errors)
    : mOptions(std::move(Options)), mErrors(Errors) {
  // A page of 0 entries would give a next link with the same $skip, which a client would follow
  // without end.
  if (mOptions.PageSize == 0) mOptions.PageSize = 1;
  // A URI is matched with its trailing slashes taken off.
  while (mOptions.System.size() > 1 && mOptions.System.back() == '/') mOptions.System.pop_back();
  // System has lost its trailing slashes by now, so the default has no doubled slash:
  // "/redfish/v1/Systems/1/" with controller 0 gives "/redfish/v1/Systems/1/Storage/0".
  if (mOptions.Storage.empty()) mOptions.Storage = mOptions.System + "/Storage/" + std::to_string(mOptions.Controller);
  while (mOptions.Storage.size() > 1 && mOptions.Storage.back() == '/') mOptions.Storage.pop_back();
  LogService Event{"EventLog", "Event Log", "Event", std::string(kLogServices) + "/EventLog",
                   std::make_unique<KeptLog>(mOptions.LogPath, "event log", Errors)};
  // The event log has to stay the first service: Storage and Drive read mServices.front().
  mServices.push_back(std::move(Event));
  // Without a SEL log path there is no such service: LogServices does not list it and its URIs
  // fall through to 404.
  if (!mOptions.SelLogPath.empty()) {
    LogService Sel{"SEL", "System Event Log", "SEL", std::string(kLogServices) + "/SEL",
                   std::make_unique<KeptLog>(mOptions.SelLogPath, "SEL log", Errors)};
    mServices.push_back(std::move(Sel));
  }
  if (!mOptions.RegistryDir.empty()) mRegistries = LoadRegistries(mOptions.RegistryDir);
}

Reply RedfishService::MethodNotAllowed(const std::string &Method, const std::string &Path) {
  return Error(405, "GeneralError", "The service is read-only: " + Method + " is not allowed on " + Path + ".",
               Json::array({Method, Path}), "Use GET or HEAD.");
}

Reply RedfishService::BadRequest(const std::string &Path) {
  return Error(400, "GeneralError", "The request to " + Path + " could not be read.", Json::array({Path}),
               "Send a well-formed HTTP/1.1 GET or HEAD request.");
}

Reply RedfishService::Get(const std::string &RawPath, const QueryParams &Query) {
  // "/redfish/v1/" and "/redfish/v1" are thus one resource. A lone "/" is left as it is.
  std::string Path = RawPath;
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  if (Path == "/redfish") return Ok({{"v1", "/redfish/v1/"}});
  if (Path == kRoot) return ServiceRoot();
  if (Path == "/redfish/v1/Managers") return Managers();
  if (Path == kManager) return Manager();
  if (Path == kLogServices) return LogServices();
  for (LogService &S : mServices) {
    if (Path == S.Uri) return LogServiceResource(S);
    const std::string EntriesUri = S.Uri + "/Entries";
    if (Path == EntriesUri) return Entries(S, Path, Query);
    // The slash is part of the comparison, so a path that merely begins like the Entries URI does
    // not match. Path has no trailing slash, so Id is not empty here.
    if (Path.compare(0, EntriesUri.size() + 1, EntriesUri + "/") == 0) {
      const std::string Id = Path.substr(EntriesUri.size() + 1);
      // An Id with a further slash does not return here; it goes on through the other comparisons.
      if (Id.find('/') == std::string::npos) return Entry(S, Path, Id);
    }
  }
  if (Path == "/redfish/v1/Systems") return Systems();
  // These URIs come from the options, so they are compared after the fixed ones; a configured URI
  // equal to one of those above would not be reached.
  if (Path == mOptions.System) return System();
  if (Path == mOptions.System + "/Storage") return StorageCollection();
  if (Path == mOptions.Storage) return Storage();
  const std::string Drives = mOptions.Storage + "/Drives/";
  // The search for a slash starts behind the prefix, so only the drive's own part is tested:
  // ".../Drives/3" matches and ".../Drives/3/x" does not.
  if (Path.compare(0, Drives.size(), Drives) == 0 && Path.find('/', Drives.size()) == std::string::npos)
    return Drive(Path, Path.substr(Drives.size()));
  if (Path == kRegistries) return Registries();
  for (const RegistryFile &R : mRegistries) {
    const std::string Uri = std::string(kRegistries) + "/" + R.Id;
    if (Path == Uri) return Registry(R);
    // The registry goes out as the text held in memory, with no parsing per request.
    if (Path == Uri + "/" + R.FileName) return {200, R.Text};
  }
  return NotFound(Path);
}

Reply RedfishService::ServiceRoot() const {
  // TopSkipQuery promises what Entries does with $top and $skip; the two have to change together.
  return Ok({{"@odata.id", kRoot},
             {"@odata.type", "#ServiceRoot.v1_5_0.ServiceRoot"},
             {"Id", "RootService"},
             {"Name", "Root Service"},
             {"RedfishVersion", "1.11.0"},
             {"ProtocolFeaturesSupported", {{"TopSkipQuery", true}}},
             {"Managers", Link("/redfish/v1/Managers")},
             {"Systems", Link("/redfish/v1/Systems")},
             {"Registries", Link(kRegistries)},
             {"Links", Json::object()}});
}

Reply RedfishService::Managers() const {
  return Collection("/redfish/v1/Managers", "ManagerCollection", "Manager Collection", {kManager});
}

Reply RedfishService::Manager() const {
  // ManagerForServers names the configured system, whose ManagedBy names this manager in turn, so
  // both links have to agree.
  return Ok({{"@odata.id", kManager},
             {"@odata.type", "#Manager.v1_10_0.Manager"},
             {"Id", "bmc"},
             {"Name", "BMC"},
             {"ManagerType", "BMC"},
             {"LogServices", Link(kLogServices)},
             {"Links", {{"ManagerForServers", Json::array({Link(mOptions.System)})}}}});
}

Reply RedfishService::LogServices() const {
  std::vector<std::string> Members;
  for (const LogService &S : mServices) Members.push_back(S.Uri);
  return Collection(kLogServices, "LogServiceCollection", "Log Service Collection", Members);
}

Reply RedfishService::LogServiceResource(const LogService &S) const {
  std::string Problem;
  // One state file beside the event log serves all log services; the service's Id, "EventLog" or
  // "SEL", picks the member in it.
  const Json State = StateOf(mOptions.LogPath + ".state", S.Id, &Problem);
  Json Status = {{"State", "Enabled"}};
  Json Oem = Json::object();
  std::string Policy = "Unknown";
  if (State.is_null()) {
    // Health left out: nothing is known of it.
    Oem["StateKnown"] = false;
    Oem["Note"] = Problem;
  } else {
    if (State.contains("OverWritePolicy") && State["OverWritePolicy"].is_string())
      Policy = State["OverWritePolicy"].get<std::string>();
    const bool Full = State["Full"].get<bool>();
    // The type is tested before get<double>, which would throw on a text. A missing count is taken
    // as nothing dropped.
    const bool Dropped = State.contains("DroppedEntries") && State["DroppedEntries"].is_number() &&
                         State["DroppedEntries"].get<double>() > 0;
    // Lost entries keep the warning up even when there is room again: Full false with
    // DroppedEntries 3 still gives "Warning".
    Status["Health"] = Full || Dropped ? "Warning" : "OK";
    Oem = State;
    // Set after the copy, so a member of that name in the state file cannot override it.
    Oem["StateKnown"] = true;
  }
  return Ok({{"@odata.id", S.Uri},
             {"@odata.type", "#LogService.v1_2_0.LogService"},
             {"Id", S.Id},
             {"Name", S.Name},
             {"LogEntryType", S.EntryType},
             {"OverWritePolicy", Policy},
             {"ServiceEnabled", true},
             {"Status", Status},
             {"Entries", Link(S.Uri + "/Entries")},
             {"Oem", {{"Corvane", Oem}}}});
}

Reply RedfishService::Entries(LogService &S, const std::string &Path, const QueryParams &Query) {
  bool Bad = false;
  // Both calls share one flag, which Count only ever sets, so one bad value is enough to refuse
  // the request.
  const long long Top = Count(Query, "$top", &Bad), Skip = Count(Query, "$skip", &Bad);
  if (Bad)
    return Error(400, "QueryParameterValueTypeError", "$top and $skip take a whole number of entries.",
                 Json::array(), "Give $top and $skip as decimal numbers without sign.");
  // Other parameters beginning with "$" get a 501 before the log is read; those without it are
  // ignored.
  for (const auto &Q : Query) {
    if (!Q.first.empty() && Q.first[0] == '$' && Q.first != "$top" && Q.first != "$skip")
      return Error(501, "QueryNotSupported", "Querying with " + Q.first + " is not supported.",
                   Json::array({Q.first}), "Use only $top and $skip.");
  }
  const LogSnapshot Log = S.Log->Read();
  if (!Log.Error.empty()) return ReadFailed(Log.Error);
  // A $skip past the end is cut to Count, which gives an empty page rather than an error, and
  // keeps the subtraction below from wrapping.
  const size_t First = Skip < 0 ? 0 : std::min<size_t>(size_t(Skip), Log.Count);
  const size_t Wanted = Top < 0 ? Log.Count - First : std::min<size_t>(size_t(Top), Log.Count - First);
  // With 120 entries, a page size of 50, $skip=10 and $top=80, First is 10, Wanted 80 and Served
  // 50; the next link then asks for $skip=60 and $top=30.
  const size_t Served = std::min(Wanted, mOptions.PageSize);
  Json Envelope = {{"@odata.id", Path},
                   {"@odata.type", "#LogEntryCollection.LogEntryCollection"},
                   {"Name", S.Name + " Entries"},
                   {"Members@odata.count", Log.Count}};
  if (Served < Wanted) {
    std::string Next = Path + "?$skip=" + std::to_string(First + Served);
    // $top is carried on only if the client gave one, reduced by what this page serves, so that
    // following the links yields no more than was asked for.
    if (Top >= 0) Next += "&$top=" + std::to_string(Wanted - Served);
    Envelope["Members@odata.nextLink"] = Next;
  }
  if (Log.Skipped > 0) {
    Envelope["Oem"] = {{"Corvane",
                        {{"SkippedLines", Log.Skipped},
                         {"Note", std::to_string(Log.Skipped) + " line(s) of " + S.Log->Path() +
                                      " or its rotated files are no log entry and are not served"}}}};
  }
  // Each entry goes out as the receiver wrote it: the line is spliced in,
  // not parsed and written again.
  std::string Body = Envelope.dump();
  // Takes off the closing brace so that Members can be added as text. The envelope always has
  // members, so the comma that follows is valid JSON.
  Body.pop_back();
  Body += ",\"Members\":[";
  for (size_t I = 0; I < Served; ++I) {
    if (I > 0) Body += ',';
    // The text can be spliced in because KeptLog keeps only lines that parsed as a JSON object.
    // First + Served is at most Count, so At stays within the log.
    Body += Log.At(First + I).Text;
  }
  Body += "]}";
  return {200, std::move(Body)};
}

Reply RedfishService::Entry(LogService &S, const std::string &Path, const std::string &Id) {
  const LogSnapshot Log = S.Log->Read();
  if (!Log.Error.empty()) return ReadFailed(Log.Error);
  // Line points into files that Log holds, so Log has to live until the text is copied into the
  // reply.
  const LogLine *Line = Log.Find(Id);
  if (Line == nullptr) return NotFound(Path);
  return {200, Line->Text};
}

Reply RedfishService::Systems() const {
  return Collection("/redfish/v1/Systems", "ComputerSystemCollection", "Computer System Collection",
                    {mOptions.System});
}

Reply RedfishService::System() const {
  Json J = {{"@odata.id", mOptions.System},
            {"@odata.type", "#ComputerSystem.v1_13_0.ComputerSystem"},
            {"Id", LastStep(mOptions.System)},
            {"Name", "The server this BMC manages"},
            {"SystemType", "Physical"},
            {"Storage", Link(mOptions.System + "/Storage")},
            {"Links", {{"ManagedBy", Json::array({Link(kManager)})}}}};
  // An identity that was not configured is left out, not sent as an empty text.
  if (!mOptions.SystemUuid.empty()) J["UUID"] = mOptions.SystemUuid;
  if (!mOptions.SystemSerial.empty()) J["SerialNumber"] = mOptions.SystemSerial;
  return Ok(J);
}

Reply RedfishService::StorageCollection() const {
  return Collection(mOptions.System + "/Storage", "StorageCollection", "Storage Collection", {mOptions.Storage});
}

// The controller of the slot reports, with the drives the kept log names:
// nothing here is known but what the receiver stored.
Reply RedfishService::Storage() {
  // The drives come from the event log alone, even when a SEL log is served as well.
  const LogSnapshot Log = mServices.front().Log->Read();
  if (!Log.Error.empty()) return ReadFailed(Log.Error);
  Json Drives = Json::array();
  // The map's order puts the links in slot order: 2, 9, 10.
  for (const auto &D : DrivesOf(Log, mOptions.Storage)) Drives.push_back(Link(mOptions.Storage + "/Drives/" + D.first));
  Json J = {{"@odata.id", mOptions.Storage},
            {"@odata.type", "#Storage.v1_9_0.Storage"},
            {"Id", LastStep(mOptions.Storage)},
            {"Name", "Storage of the reported disk slots"},
            {"Drives@odata.count", Drives.size()},
            {"Drives", Drives},
            {"Oem", {{"Corvane", {{"Note", "the drives are the slots the kept event log names"}}}}}};
  // Skipped lines may have named drives, so the note says that the list was made without them.
  if (Log.Skipped > 0)
    J["Oem"]["Corvane"]["Note"] = std::string("the drives are the slots the kept event log names; ") +
                                  std::to_string(Log.Skipped) + " line(s) of " + mServices.front().Log->Path() +
                                  " or its rotated files are no log entry and were not read";
  return Ok(J);
}

// One slot as its latest entry left it: present after an insert or a
// replacement, absent after a removal.
Reply RedfishService::Drive(const std::string &Path, const std::string &Id) {
  const LogSnapshot Log = mServices.front().Log->Read();
  if (!Log.Error.empty()) return ReadFailed(Log.Error);
  // Kept in a variable because Found and D point into it until the reply is built.
  const auto Drives = DrivesOf(Log, mOptions.Storage);
  const auto Found = Drives.find(Id);
  // A slot is known only while a kept entry names it: once the last such entry has rotated out of
  // the log, its URI answers 404.
  if (Found == Drives.end()) return NotFound(Path);
  const DriveFacts &D = Found->second;
  // For a "lost" drive the state is "Absent", but LastReportedSerial still shows the serial given
  // by the entry that told of the loss.
  Json J = {{"@odata.id", Path},
            {"@odata.type", "#Drive.v1_9_0.Drive"},
            {"Id", Id},
            {"Name", "Drive in slot " + Id},
            {"Status", {{"State", D.Kind == "lost" ? "Absent" : "Enabled"}}},
            {"Oem",
             {{"Corvane",
               {{"LastReportedSerial", D.Serial}, {"LastChange", D.Kind}, {"LastEntry", Link(D.Entry)}}}}}};
  // Without a known location both members are left out. Otherwise the same text goes into
  // PhysicalLocation and Location, so a client may read either one.
  if (!D.Location.empty()) {
    J["PhysicalLocation"] = {{"PartLocation", {{"ServiceLabel", D.Location}, {"LocationType", "Slot"}}}};
    J["Location"] = Json::array({{{"Info", D.Location}, {"InfoFormat", "Controller N Slot N"}}});
  }
  return Ok(J);
}

Reply RedfishService::Registries() const {
  // Without a registry directory the list stays empty, and the collection is still answered with
  // 200 and no members.
  std::vector<std::string> Members;
  for (const RegistryFile &R : mRegistries) Members.push_back(std::string(kRegistries) + "/" + R.Id);
  return Collection(kRegistries, "MessageRegistryFileCollection", "Registry File Collection", Members);
}

Reply RedfishService::Registry(const RegistryFile &R) const {
  // Uri and the file's Uri below are built just as Get builds them for its comparison; if one side
  // changes, the links here lead to 404.
  const std::string Uri = std::string(kRegistries) + "/" + R.Id;
  return Ok({{"@odata.id", Uri},
             {"@odata.type", "#MessageRegistryFile.v1_1_0.MessageRegistryFile"},
             {"Id", R.Id},
             {"Name", R.Id + " Message Registry File"},
             {"Languages", Json::array({R.Language})},
             {"Registry", R.Registry},
             {"Location", Json::array({{{"Language", R.Language}, {"Uri", Uri + "/" + R.FileName}}})}});
}

}  // namespace redfish
