// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootReport.h"

#include <cstring>
#include <sstream>

#include "DiskCodes.h"
#include "Emulator/TpmCommands.h"
#include "Guid/Variables.h"
#include "HddInfoProtocol.h"
#include "HexText.h"
#include "Library/DebugLib.h"
#include "ScenarioValues.h"
#include "ShownText.h"
#include "TpmTrace.h"
#include "RunRecords.h"
#include "Corvane/NvRecords.h"

namespace emuboot {
namespace {

using Json = nlohmann::json;

// Compared with the command code in the recorded traffic to find the run's own attempt to change
// the platform authorization.
constexpr uint32_t kTpmCcHierarchyChangeAuth = 0x00000129;
constexpr uint32_t kInventoryEventType = 0x80001000;
// Inventory filters the event log by this PCR and Pcr6 reads its value in each active bank, so
// both sections describe the same register.
constexpr uint32_t kInventoryPcr = 6;

std::string Status(EFI_STATUS S) { return StatusConstantName(S); }

// A zero-filled text field of a device record, escaped.
std::string Text(const char *Field, size_t Size) { return Shown(std::string(Field, strnlen(Field, Size))); }

std::string Rc(uint32_t Code) { return Hex(Code, 3) + " (" + records::TpmResponseCodeName(Code) + ")"; }

// Pairs a TPM algorithm identifier with the name shown for event digests and PCR banks.
struct AlgorithmName {
  uint16_t AlgId;
  const char *Name;
};
constexpr AlgorithmName kAlgorithmNames[] = {
    {0x0004, "sha1"}, {0x000B, "sha256"}, {0x000C, "sha384"}, {0x000D, "sha512"}, {0x0012, "sm3_256"}};

const char *AlgName(uint16_t Alg) {
  for (const AlgorithmName &A : kAlgorithmNames) {
    if (A.AlgId == Alg) return A.Name;
  }
  // Identifiers outside the table share this name, so two such banks cannot be told apart in the
  // report.
  return "unknown";
}

// The log as a serial console shows it (see Platform::ConsoleLines), texts
// escaped.
Json LogOf(const emu::Platform &P, LogFilter Filter, const std::string &Image) {
  Json Lines = Json::array();
  for (const emu::LogLine &L : P.ConsoleLines()) {
    // Image is compared with the raw name, before escaping, and must match it exactly; an empty
    // Image lets every driver's lines through.
    if (!LogLevelShown(L.Level, Filter) || (!Image.empty() && Image != L.Image)) continue;
    Lines.push_back({{"level", LogLevelName(L.Level)}, {"image", Shown(L.Image)}, {"text", Shown(L.Text)}});
  }
  return Lines;
}

constexpr size_t kControllerRecords = CONTROLLER_RECORD_COUNT;
// A controller index with this value means no record was found for the disk; DiskEntryJson gives
// it its own text.
constexpr uint32_t kPciIoNotReached = 0xFF;

// Names of the controller records, by the record number disk entries carry.
using ControllerNames = std::vector<std::string>;

Json DiskEntryJson(const DiskEntry &E, bool ScsiTable, const ControllerNames &Names) {
  DiskEntry C;
  std::memcpy(&C, &E, sizeof C);  // packed: read the fields from an aligned copy
  // Multi-byte fields of a packed struct cannot be bound to the references the JSON initializer
  // takes, so they are copied to plain locals first. A field of that kind added to the output
  // needs the same.
  const uint64_t Location = C.Location;
  const uint64_t Capacity = C.RawCapacity;
  const uint32_t Controller = C.ControllerIndex;
  const uint16_t Rotation = C.RotationCode;
  // The table is tried first, so 0xFF gets its special text only while there are fewer than 256
  // names. With no controller table Names is empty, and an index of 3 reads "no such record".
  std::string ControllerName = Controller < Names.size()      ? Names[Controller]
                               : Controller == kPciIoNotReached ? "PCI I/O not reached"
                                                               : "no such record";
  // The capacity's unit follows from the table the entry sits in, not from the entry, which is why
  // the caller passes ScsiTable down.
  return {{"controller_index", Controller},
          {"controller_name", ControllerName},
          {"controller_type", C.ControllerType},
          {"model", Text(C.ModelName, sizeof C.ModelName)},
          {"vendor", Text(C.VendorName, sizeof C.VendorName)},
          {"serial", Text(C.SerialNumber, sizeof C.SerialNumber)},
          {"firmware", Text(C.FirmwareVersion, sizeof C.FirmwareVersion)},
          {"rotation_code", Rotation},
          {"rotation", RotationName(Rotation)},
          {"form_factor_code", C.FormFactorCode},
          {"form_factor", FormFactorName(C.FormFactorCode)},
          {"raw_capacity", Capacity},
          {"capacity_unit", CapacityUnit(ScsiTable)},
          {"adapter_flag", C.AdapterFlag},
          {"location", Hex(Location, 16)}};
}

// A missing table gives an empty array, the same result as a table without disks.
Json DiskTableJson(const DiskTable *Table, bool ScsiTable, const ControllerNames &Names) {
  Json Entries = Json::array();
  if (Table == nullptr) return Entries;
  uint32_t Count = 0;
  // Copied bytewise because the packed table does not promise an aligned counter.
  std::memcpy(&Count, &Table->EntryNumber, sizeof Count);
  // The count is whatever the driver left in memory, so the loop is also bounded by the array: a
  // count above DISK_TABLE_ENTRIES shows only the entries that exist.
  for (uint32_t I = 0; I < Count && I < DISK_TABLE_ENTRIES; ++I) {
    Entries.push_back(DiskEntryJson(Table->Entries[I], ScsiTable, Names));
  }
  return Entries;
}

// Every controller record, numbered as the disk entries refer to them (the
// record's place in the table; its Index field is a class number, which
// several records share).
Json PublishedTables(emu::Platform &P) {
  // Only the first handle carrying the protocol is read, even if several do.
  std::vector<EFI_HANDLE> Handles = P.HandlesWith(gOemGetHddInfoProtocolGuid);
  Json Out = {{"published", !Handles.empty()}};
  // Without the protocol the object holds just "published": false, so a reader must test that key
  // before it asks for the tables.
  if (Handles.empty()) return Out;
  const auto *Protocol = static_cast<const HddInfoProtocol *>(P.FindProtocol(Handles.front(), gOemGetHddInfoProtocolGuid));
  Json Controllers = Json::array();
  ControllerNames Names;
  // With no controller table Names stays empty; the disks are still listed, but without controller
  // names.
  if (Protocol->ControllerTable != nullptr) {
    // Unused records are listed too. Skipping one would shift Names, and disk entries would then
    // show the name of the wrong controller.
    for (size_t K = 0; K < kControllerRecords; ++K) {
      ControllerRecord R;
      std::memcpy(&R, &Protocol->ControllerTable->Records[K], sizeof R);
      const uint16_t Index = R.Index, Vendor = R.VendorId, Device = R.DeviceId;
      const uint32_t Count = R.Count;
      Names.push_back(Text(R.Name, sizeof R.Name));
      Controllers.push_back({{"record", K},
                             {"index", Index},
                             {"vendor_id", Hex(Vendor, 4)},
                             {"device_id", Hex(Device, 4)},
                             {"name", Names.back()},
                             {"count", Count}});
    }
  }
  Out["controllers"] = Controllers;
  Out["scsi_disks"] = DiskTableJson(Protocol->ScsiDiskTable, true, Names);
  Out["other_disks"] = DiskTableJson(Protocol->OtherDiskTable, false, Names);
  return Out;
}

// The policy the run's digests were made under, read from the Setup
// variable the platform holds, by the driver's own rule: byte 52 equal to 1
// selects SHA-256, any other value, or a variable too short to hold it, SM3;
// no variable, or one larger than the driver's 384-byte read, no digest.
Json HashPolicy(const emu::Platform &P) {
  constexpr size_t kPolicyByte = 52;
  constexpr size_t kReadSize = 384;
  std::vector<uint8_t> Setup;
  // Both values are null when there is no variable; RenderBootReport uses the null size to leave
  // out the details.
  if (!P.GetVariableData(u"Setup", gSetupVariableGuid, &Setup)) {
    return {{"setup_bytes", nullptr}, {"policy_byte", nullptr}, {"algorithm", "none (no Setup variable, no digest is made)"}};
  }
  // The byte exists only from 53 bytes up; a 52-byte variable gives a null policy_byte and falls
  // through to SM3 below.
  Json Out = {{"setup_bytes", Setup.size()},
              {"policy_byte", Setup.size() > kPolicyByte ? Json(Hex(Setup[kPolicyByte], 2)) : Json(nullptr)}};
  // Tested before the policy byte: a 400-byte variable whose byte 52 is 1 still reports no digest,
  // although the byte itself is shown.
  if (Setup.size() > kReadSize) {
    Out["algorithm"] = "none (Setup larger than 384 bytes, no digest is made)";
  } else if (Setup.size() > kPolicyByte && Setup[kPolicyByte] == 1) {
    Out["algorithm"] = "SHA-256";
  } else {
    Out["algorithm"] = "SM3";
  }
  return Out;
}

// Reads a record with the index's own (empty) authorization, which works
// whatever the run did to the platform authorization.
uint32_t ReadIndex(emu::TpmEngine &Tpm, uint32_t Index, uint16_t Size, std::vector<uint8_t> *Data) {
  // The index is given twice because it serves as the authorizing handle as well as the index to
  // read.
  return emu::tpm::NvRead(Tpm, Index, Index, Size, 0, Data);
}

// Reads the two records separately, so one can be missing while the other is still shown. A null
// in an item means that its record could not be read, and "changed" is set only when both could.
Json Metrics(emu::TpmEngine &Tpm) {
  std::vector<uint8_t> Reference, Current;
  const uint32_t RefRc = ReadIndex(Tpm, METRIC_REFERENCE_NV_INDEX, sizeof(MetricReferenceRecord), &Reference);
  const uint32_t CurRc = ReadIndex(Tpm, METRIC_CURRENT_NV_INDEX, sizeof(MetricCurrentRecord), &Current);
  Json Out = {{"reference_read", RefRc == 0 ? "ok" : "TPM response " + Rc(RefRc)},
              {"current_read", CurRc == 0 ? "ok" : "TPM response " + Rc(CurRc)}};
  Json Items = Json::array();
  std::vector<records::MetricComparison> Compared;
  try {
    // A record that was not read stays zero-initialized and is compared all the same, because the
    // comparison supplies the metric names. The results that rest on those zeros are replaced by
    // null below.
    records::MetricDigests Ref{}, Cur{};
    if (RefRc == 0) Ref = records::DecodeDigests(records::RecordKind::Reference, Reference);
    if (CurRc == 0) Cur = records::DecodeDigests(records::RecordKind::Current, Current);
    Compared = records::CompareDigests(Ref, Cur);
  } catch (const records::RecordError &Error) {
    // Compared is still empty here, so a record that does not decode leaves an "error" text and no
    // items.
    Out["error"] = Error.what();
  }
  for (const records::MetricComparison &C : Compared) {
    Items.push_back({{"metric", C.Name},
                     {"reference", RefRc == 0 ? Json(records::HexString(C.Reference)) : Json(nullptr)},
                     {"current", CurRc == 0 ? Json(records::HexString(C.Current)) : Json(nullptr)},
                     {"changed", RefRc == 0 && CurRc == 0 ? Json(C.Changed) : Json(nullptr)}});
  }
  Out["items"] = Items;
  return Out;
}

// Gives two results: the decoded slots as the return value, and through Pcr6Events every PCR 6
// event with its digests and raw data, for Pcr6 to include. Without a TCG2 device both are empty
// arrays.
Json Inventory(const emu::Tcg2Device *Tcg2, Json *Pcr6Events) {
  Json Events = Json::array();
  Json Entries = Json::array();
  if (Tcg2 != nullptr) {
    for (const emu::tpm::LoggedEvent &E : Tcg2->EventLog().Events()) {
      if (E.PcrIndex != kInventoryPcr) continue;
      Json Digests = Json::array();
      for (const emu::tpm::EventDigest &D : E.Digests) {
        Digests.push_back({{"algorithm", AlgName(D.AlgId)}, {"digest", records::HexString(D.Digest)}});
      }
      Events.push_back({{"event_type", Hex(E.EventType, 8)}, {"digests", Digests}, {"data", records::HexString(E.Data)}});
      // The first event of this type that yields entries supplies the inventory. Later ones still
      // appear among the PCR 6 events but are not decoded.
      if (E.EventType == kInventoryEventType && Entries.empty()) {
        try {
          for (const records::SlotEntry &I : records::ParseDiskInventory(E.Data)) {
            Entries.push_back({{"controller", I.Controller()}, {"slot", I.Slot()}, {"serial", Shown(I.Serial())}});
          }
        } catch (const records::RecordError &Error) {
          // Kept as an entry instead of failing the whole report. It also makes Entries non-empty,
          // so no later event is decoded in its place.
          Entries.push_back({{"undecodable", Error.what()}});
        }
      }
    }
  }
  *Pcr6Events = Events;
  return Entries;
}

// Takes the bank values from the TPM and the events from the log, so the report shows the register
// next to what was recorded for it.
Json Pcr6(emu::TpmEngine &Tpm, const emu::Tcg2Device *Tcg2, const Json &Events) {
  Json Banks = Json::array();
  if (Tcg2 != nullptr) {
    for (const emu::tpm::PcrBank &B : Tcg2->Banks()) {
      if (!B.Active) continue;
      std::vector<uint8_t> Value;
      // A bank that cannot be read is left out of the list without an error entry.
      if (emu::tpm::PcrRead(Tpm, B.Algorithm->AlgId, kInventoryPcr, &Value) == 0 && !Value.empty()) {
        Banks.push_back({{"algorithm", AlgName(B.Algorithm->AlgId)}, {"value", records::HexString(Value)}});
      }
    }
  }
  return {{"banks", Banks}, {"events", Events}};
}

// Asks the TPM itself: setting the platform authorization from empty to
// empty succeeds only while it is still empty, and changes nothing.
Json PlatformAuthorization(emu::TpmEngine &Tpm, const emu::Tcg2Device *Tcg2) {
  // Any nonzero response counts as changed. This is a live question to the TPM, separate from the
  // recorded command looked up below.
  const uint32_t Probe = emu::tpm::HierarchyChangeAuth(Tpm, emu::tpm::kRhPlatform, {}, {});
  Json Out = {{"changed", Probe != 0}};
  if (Tcg2 != nullptr) {
    for (const emu::TpmExchange &X : Tcg2->Traffic()) {
      // A TPM command header is 10 bytes: a 2-byte tag, a 4-byte size and a 4-byte code. Anything
      // shorter has no code to read.
      if (X.Command.size() < 10) continue;
      // The code is big-endian at offset 6, so bytes 00 00 01 29 give 0x129, the code searched
      // for.
      uint32_t Code = uint32_t(X.Command[6]) << 24 | uint32_t(X.Command[7]) << 16 | uint32_t(X.Command[8]) << 8 | X.Command[9];
      if (Code != kTpmCcHierarchyChangeAuth) continue;
      // The response code sits at the same offset in the response header. A response too short to
      // hold one is reported as 0x101.
      uint32_t Response = X.Response.size() >= 10 ? uint32_t(X.Response[6]) << 24 | uint32_t(X.Response[7]) << 16 |
                                                        uint32_t(X.Response[8]) << 8 | X.Response[9]
                                                  : 0x101;
      // Assigned on every match, so if the run sent the command more than once, the last one is
      // shown.
      Out["change_command"] = {{"response", Rc(Response)}, {"status", Status(X.Status)}};
    }
  }
  return Out;
}

// A server without a BMC gives an empty array, the same as a BMC that received nothing.
Json BmcRequests(const emu::Bmc *Bmc) {
  Json Out = Json::array();
  if (Bmc == nullptr) return Out;
  for (const emu::IpmiRequest &R : Bmc->Requests()) {
    Json J = {{"net_function", Hex(R.NetFunction, 2)},
              {"lun", R.Lun},
              {"command", Hex(R.Command, 2)},
              {"size", R.Data.size()},
              {"result", Status(R.Result)},
              {"hex", records::HexString(R.Data)}};
    // A request that does not decode keeps its raw hex and gets the reason as its only line, so
    // RenderBootReport can read "lines" for every request.
    try {
      records::BmcRequest Decoded = records::DecodeBmcMessage(R.NetFunction, R.Lun, R.Command, R.Data);
      J["decoded"] = records::BmcRequestJson(Decoded);
      J["lines"] = records::BmcRequestLines(Decoded);
    } catch (const records::RecordError &Error) {
      J["lines"] = Json::array({std::string("cannot decode: ") + Error.what()});
    }
    Out.push_back(J);
  }
  return Out;
}

// Pads only: text longer than Width is kept whole and pushes the rest of the row to the right.
std::string Pad(std::string S, size_t Width) {
  if (S.size() < Width) S.append(Width - S.size(), ' ');
  return S;
}

// dump() would put quotes around a string, so strings are taken out as they are and only other
// values are dumped.
std::string Scalar(const Json &J) { return J.is_string() ? J.get<std::string>() : J.dump(); }

}  // namespace

// Names must match exactly, in lower case. On an unknown name it returns false and leaves *Filter
// as it was.
bool ParseLogFilter(const std::string &Text, LogFilter *Filter) {
  static const std::pair<const char *, LogFilter> kNames[] = {
      {"none", LogFilter::None}, {"error", LogFilter::Error}, {"warn", LogFilter::Warn},
      {"info", LogFilter::Info}, {"all", LogFilter::All}};
  for (const auto &[Name, Value] : kNames) {
    if (Text == Name) {
      *Filter = Value;
      return true;
    }
  }
  return false;
}

// Level is a bit mask, and a line is shown when it shares at least one bit with the filter. Each
// filter takes in the more severe levels too, so a warning passes Warn, Info and All but not
// Error.
bool LogLevelShown(uint64_t Level, LogFilter Filter) {
  switch (Filter) {
    case LogFilter::None: return false;
    case LogFilter::Error: return (Level & DEBUG_ERROR) != 0;
    case LogFilter::Warn: return (Level & (DEBUG_ERROR | DEBUG_WARN)) != 0;
    case LogFilter::Info: return (Level & (DEBUG_ERROR | DEBUG_WARN | DEBUG_INFO | DEBUG_INIT)) != 0;
    // Also lets through levels with none of the bits named above, such as verbose lines.
    case LogFilter::All: return true;
  }
  // Reached only with a value outside the enumeration.
  return true;
}

// A level can have several bits set; the tests run from the most severe down, so an error that
// also has the info bit reads "ERROR". A level with none of these bits is shown as its number.
std::string LogLevelName(uint64_t Level) {
  if (Level & DEBUG_ERROR) return "ERROR";
  if (Level & DEBUG_WARN) return "WARN";
  if (Level & DEBUG_INFO) return "INFO";
  if (Level & DEBUG_INIT) return "INIT";
  if (Level & DEBUG_VERBOSE) return "VERBOSE";
  return Hex(Level, 8);
}

// Collects everything about a finished run into one JSON object, which is all RenderBootReport
// needs. It must be called after the drivers have run, while Server is still alive, since it reads
// the platform's state and queries the TPM.
Json BuildBootReport(EmulatedServer &Server, const BootOutcome &Outcome, LogFilter Filter, const std::string &Image) {
  emu::Platform &P = Server.Board();
  const Scenario &S = Server.Config();
  Json Report;
  Json Chain = Json::array();
  for (const std::string &File : S.Chain) Chain.push_back(Shown(File));
  Report["scenario"] = {
      {"name", Shown(S.Name)}, {"description", Shown(S.Description)}, {"file", Shown(S.File)}, {"chain", Chain}};
  Json Drivers = Json::array();
  for (const DriverRun &D : Outcome.Drivers) {
    Json J = {{"name", Shown(D.Name)}, {"status", Status(D.Status)}};
    // The key exists only when loading failed, and RenderBootReport tests for it before reading
    // it.
    if (!D.LoadError.empty()) J["load_error"] = Shown(D.LoadError);
    Drivers.push_back(J);
  }
  Report["drivers"] = Drivers;
  Report["trigger_installed_after_drivers"] = Outcome.TriggerInstalled;
  Report["log"] = LogOf(P, Filter, Image);
  Report["dravik"] = PublishedTables(P);
  Report["hash_policy"] = HashPolicy(P);
  Json Events;
  // Has to come before the "pcr6" entry: this call fills Events, which Pcr6 then copies into the
  // report.
  Report["inventory"] = Inventory(Server.Tcg2(), &Events);
  Report["metrics"] = Metrics(Server.Tpm());
  Report["bmc_requests"] = BmcRequests(Server.Bmc());
  Report["pcr6"] = Pcr6(Server.Tpm(), Server.Tcg2(), Events);
  Report["platform_authorization"] = PlatformAuthorization(Server.Tpm(), Server.Tcg2());
  // Static so that the reference below has an object to refer to when there is no TCG2 device.
  static const std::vector<emu::TpmExchange> kNoTraffic;
  const std::vector<emu::TpmExchange> &Traffic = Server.Tcg2() != nullptr ? Server.Tcg2()->Traffic() : kNoTraffic;
  Report["tpm_commands"] = TpmCommandTrace(Traffic);
  // Needs the TPM traffic as well as the port writes, because the bytes written are compared with
  // the new authorization sent to the TPM.
  Report["cmos_write"] = CmosWrite(P.PortWrites(), Traffic);
  // Stays EFI_NOT_STARTED when no driver of that name is in the outcome.
  EFI_STATUS RunStatus = EFI_NOT_STARTED;
  for (const DriverRun &D : Outcome.Drivers) {
    if (D.Name == "Corvane") RunStatus = D.Status;
  }
  Report["run_status"] = Status(RunStatus);
  return Report;
}

// Formats the JSON of BuildBootReport without touching the server. Keys are read through the const
// operator[], which must not be given a missing key, so optional ones are tested with contains()
// and nullable ones with is_null() first.
std::string RenderBootReport(const Json &R) {
  std::ostringstream Out;
  Out << "== " << R["scenario"]["name"].get<std::string>() << " (" << R["scenario"]["file"].get<std::string>()
      << ")\n";
  for (const Json &D : R["drivers"]) {
    Out << "   loaded " << D["name"].get<std::string>() << ": " << D["status"].get<std::string>();
    if (D.contains("load_error")) Out << " (" << D["load_error"].get<std::string>() << ")";
    Out << "\n";
  }
  if (R["trigger_installed_after_drivers"].get<bool>()) Out << "   storage trigger installed after the drivers\n";

  Out << "\n-- log\n";
  for (const Json &L : R["log"]) {
    Out << Pad("[" + L["level"].get<std::string>() + "]", 8) << Pad(L["image"].get<std::string>(), 8) << " "
        << L["text"].get<std::string>() << "\n";
  }

  Out << "\n-- disk tables Dravik published";
  const Json &Dravik = R["dravik"];
  // The table keys are absent in this case, so nothing below may be read before this test.
  if (!Dravik["published"].get<bool>()) {
    Out << ": none\n";
  } else {
    Out << "\n   controllers (record, class, PCI vendor:device, disks counted):\n";
    for (const Json &C : Dravik["controllers"]) {
      // Numbers can be streamed as JSON directly, while strings go through get<std::string>()
      // because they would otherwise print with quotes.
      Out << "     #" << C["record"] << " " << Pad(C["name"].get<std::string>(), 20) << " class " << C["index"] << "  "
          << C["vendor_id"].get<std::string>() << ":" << C["device_id"].get<std::string>() << "  disks " << C["count"]
          << "\n";
    }
    // The array holds the JSON keys themselves, so one loop body prints both tables and the key
    // also picks the heading.
    for (const char *Table : {"scsi_disks", "other_disks"}) {
      Out << "   " << (std::strcmp(Table, "scsi_disks") == 0 ? "SCSI" : "other") << " disks:\n";
      for (const Json &D : Dravik[Table]) {
        // Serial, vendor and model are padded to line up across rows. An adapter_flag of 0xFF adds
        // a note that the row stands for the adapter and not for a disk.
        Out << "     " << Pad(D["serial"].get<std::string>(), 21) << " " << Pad(D["vendor"].get<std::string>(), 9)
            << Pad(D["model"].get<std::string>(), 24) << " fw " << D["firmware"].get<std::string>() << "\n"
            << "        capacity " << Scalar(D["raw_capacity"]) << " " << D["capacity_unit"].get<std::string>()
            << ", rotation " << Hex(D["rotation_code"].get<uint64_t>(), 4) << " (" << D["rotation"].get<std::string>()
            << "), form factor " << Hex(D["form_factor_code"].get<uint64_t>(), 2) << " ("
            << D["form_factor"].get<std::string>() << ")\n"
            << "        ctl " << Scalar(D["controller_index"]) << " (" << D["controller_name"].get<std::string>()
            << "), location " << D["location"].get<std::string>()
            << (D["adapter_flag"].get<uint64_t>() == 0xFF ? ", the adapter itself" : "") << "\n";
      }
    }
  }

  const Json &Policy = R["hash_policy"];
  Out << "\n-- hash policy: " << Policy["algorithm"].get<std::string>();
  // With no Setup variable the algorithm text already says so, and there is no size or byte to
  // add.
  if (!Policy["setup_bytes"].is_null()) {
    Out << " (Setup variable of " << Policy["setup_bytes"] << " bytes, byte 52 "
        << (Policy["policy_byte"].is_null() ? "absent" : Policy["policy_byte"].get<std::string>()) << ")";
  }
  Out << "\n";

  Out << "\n-- Corvane's inventory by slot (PCR 6 event data)\n";
  if (R["inventory"].empty()) Out << "   (none)\n";
  for (const Json &E : R["inventory"]) {
    // Such an entry has only this key, so the loop must move on before the slot fields are read.
    if (E.contains("undecodable")) {
      Out << "   cannot decode: " << E["undecodable"].get<std::string>() << "\n";
      continue;
    }
    Out << "   c" << E["controller"] << " s" << Pad(Scalar(E["slot"]), 4) << " " << E["serial"].get<std::string>() << "\n";
  }

  Out << "\n-- metrics (reference " << R["metrics"]["reference_read"].get<std::string>() << ", current "
      << R["metrics"]["current_read"].get<std::string>() << ")\n";
  // Items is empty when there is an error, so the loop below then prints nothing.
  if (R["metrics"].contains("error")) Out << "   cannot decode: " << R["metrics"]["error"].get<std::string>() << "\n";
  for (const Json &M : R["metrics"]["items"]) {
    // Null is tested first because get<bool>() throws on it; "?" means that at least one of the
    // two records was not read.
    std::string Mark = M["changed"].is_null() ? "?" : M["changed"].get<bool>() ? "CHANGED" : "same";
    Out << "   " << Pad(M["metric"].get<std::string>(), 16) << Mark << "\n";
    Out << "      reference " << (M["reference"].is_null() ? "-" : M["reference"].get<std::string>()) << "\n";
    Out << "      current   " << (M["current"].is_null() ? "-" : M["current"].get<std::string>()) << "\n";
  }

  Out << "\n-- BMC requests: " << R["bmc_requests"].size() << "\n";
  size_t N = 0;
  for (const Json &Q : R["bmc_requests"]) {
    Out << "   #" << ++N << " netfn " << Q["net_function"].get<std::string>() << " cmd " << Q["command"].get<std::string>()
        << " " << Q["size"] << " bytes -> " << Q["result"].get<std::string>() << "\n";
    for (const Json &Line : Q["lines"]) Out << "      " << Line.get<std::string>() << "\n";
  }

  Out << "\n-- PCR 6\n";
  for (const Json &B : R["pcr6"]["banks"]) {
    Out << "   " << Pad(B["algorithm"].get<std::string>(), 8) << " " << B["value"].get<std::string>() << "\n";
  }
  for (const Json &E : R["pcr6"]["events"]) {
    // The data is held as hex text with two digits per byte, so 64 characters are reported as 32
    // bytes.
    Out << "   event " << E["event_type"].get<std::string>() << ", " << E["data"].get<std::string>().size() / 2
        << " bytes of data\n";
    for (const Json &D : E["digests"]) {
      Out << "     " << Pad(D["algorithm"].get<std::string>(), 8) << " " << D["digest"].get<std::string>() << "\n";
    }
  }

  Out << "\n-- TPM commands the drivers submitted: " << R["tpm_commands"].size() << "\n";
  for (const Json &C : R["tpm_commands"]) {
    std::string Handles;
    // A command can have no handle, one or several; joining them first lets the padding treat them
    // as one column.
    for (const Json &H : C["handles"]) Handles += H.get<std::string>() + " ";
    Out << "   " << Pad(C["command"].get<std::string>(), 26) << Pad(Handles, 23) << Pad(Scalar(C["size"]), 4)
        << " bytes -> " << (C["response"].is_null() ? "no response" : C["response"].get<std::string>()) << "\n";
  }

  const Json &Cmos = R["cmos_write"];
  Out << "\n-- CMOS write (ports 0x72/0x73): " << Cmos["bytes"] << " bytes";
  // front() and back() need a non-empty array. Only the first and last index are printed, so the
  // range does not show whether those between were written.
  if (!Cmos["indices"].empty()) {
    Out << " at " << Scalar(Cmos["indices"].front()) << ".." << Scalar(Cmos["indices"].back());
  }
  // There are three outcomes: null when the run sent no new authorization, otherwise equal or not
  // equal. Null has to be ruled out before get<bool>().
  if (Cmos["equals_new_authorization"].is_null()) {
    Out << ", no new platform authorization was sent to compare with\n";
  } else {
    Out << (Cmos["equals_new_authorization"].get<bool>() ? ", equal to" : ", NOT equal to")
        << " the new platform authorization sent to the TPM\n";
  }

  const Json &Auth = R["platform_authorization"];
  Out << "\n-- platform authorization " << (Auth["changed"].get<bool>() ? "changed" : "NOT changed (still empty)");
  // The verdict before this comes from probing the TPM and the response from the recorded traffic,
  // so the two are independent findings. The key is missing when the run sent no such command.
  if (Auth.contains("change_command")) {
    Out << " (the run's TPM2_HierarchyChangeAuth answered " << Auth["change_command"]["response"].get<std::string>() << ")";
  }
  Out << "\n-- run status " << R["run_status"].get<std::string>() << "\n";
  return Out.str();
}

}  // namespace emuboot
