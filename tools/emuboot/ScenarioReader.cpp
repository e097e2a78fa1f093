// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ScenarioReader.h"

#include "ScenarioDocument.h"
#include "ScenarioPaths.h"
#include "ScenarioValues.h"

namespace emuboot {
namespace {

BmcSpec ReadBmc(const JsonCursor &Cursor) {
  Cursor.Object({"present", "fail_first_sends", "fail_status", "completion_code"});
  BmcSpec Out;
  // Set ahead of the keys, so a "bmc" section without "fail_status" has the same default as a
  // scenario without the section.
  Out.FailStatus = EFI_TIMEOUT;
  if (auto V = Cursor.Optional("present")) Out.Present = V->Bool();
  if (auto V = Cursor.Optional("fail_first_sends")) Out.FailFirstSends = static_cast<unsigned>(V->Unsigned(1000));
  if (auto V = Cursor.Optional("fail_status")) Out.FailStatus = ReadStatus(*V);
  if (auto V = Cursor.Optional("completion_code")) Out.CompletionCode = static_cast<uint8_t>(V->Unsigned(0xFF));
  return Out;
}

TpmSpec ReadTpm(const JsonCursor &Cursor) {
  Cursor.Object({"present", "state_file", "manufacturer_override", "event_log_capacity"});
  TpmSpec Out;
  if (auto V = Cursor.Optional("present")) Out.Present = V->Bool();
  // The file need not exist, but the name still has to stay below the scenario's directory.
  if (auto V = Cursor.Optional("state_file")) Out.StateFile = ResolveScenarioPath(*V, /*MustExist=*/false);
  if (auto V = Cursor.Optional("manufacturer_override")) {
    Out.ManufacturerOverride = static_cast<uint32_t>(V->Unsigned(0xFFFFFFFF));
  }
  // Accepts 1024 bytes up to 16 MiB (16777216).
  if (auto V = Cursor.Optional("event_log_capacity")) Out.EventLogCapacity = V->Unsigned(16 << 20, 1024);
  return Out;
}

BootSpec ReadBoot(const JsonCursor &Cursor) {
  Cursor.Object({"order", "trigger_after_drivers"});
  BootSpec Out;
  if (auto Order = Cursor.Optional("order")) {
    // A given list replaces the default order and is not added to it.
    Out.Order.clear();
    for (const JsonCursor &Name : Order->Elements(2)) {
      std::string Driver = Name.Choice({"Dravik", "Corvane"});
      for (const std::string &Earlier : Out.Order) {
        if (Earlier == Driver) Name.Fail("\"" + Driver + "\" is named twice");
      }
      Out.Order.push_back(Driver);
    }
    if (Out.Order.empty()) Order->Fail("expected one or both of \"Dravik\" and \"Corvane\", got an empty list");
  }
  // True only when both drivers are listed with Corvane first; a list of Corvane alone gives
  // false.
  bool CorvaneFirst = !Out.Order.empty() && Out.Order.front() == "Corvane" && Out.Order.size() == 2;
  Out.TriggerAfterDrivers = CorvaneFirst;
  // Read after the default derived from the order, so an explicit value wins.
  if (auto V = Cursor.Optional("trigger_after_drivers")) Out.TriggerAfterDrivers = V->Bool();
  return Out;
}

}  // namespace

Scenario ReadScenario(const std::string &File) {
  ScenarioDocument Doc = LoadScenarioDocument(File);
  JsonCursor Root(Doc.Document, Doc.Sources);
  // Runs on the merged document, so an unknown key brought in by a variant's change is caught here
  // too.
  Root.Object({"name", "description", "platform", "variables", "storage", "bmc", "tpm", "boot"});

  Scenario Out;
  Out.File = File;
  Out.Chain = Doc.Chain;
  Out.Name = Root.Has("name") ? Root.Field("name").String(200) : File;
  if (auto V = Root.Optional("description")) Out.Description = V->String(2000);
  // An absent platform section is the default platform: every key of it is
  // optional.
  static const nlohmann::json kNoPlatform = nlohmann::json::object();
  Out.Platform = ReadPlatformSection(Root.Has("platform") ? Root.Field("platform")
                                                         : Root.With(kNoPlatform, JsonPath().Key("platform")));
  if (auto V = Root.Optional("variables")) Out.Variables = ReadVariablesSection(*V);
  if (auto V = Root.Optional("storage")) Out.Storage = ReadStorageSection(*V);
  // Covers an absent "bmc" section, for which ReadBmc is not called.
  Out.Bmc.FailStatus = EFI_TIMEOUT;
  if (auto V = Root.Optional("bmc")) Out.Bmc = ReadBmc(*V);
  if (auto V = Root.Optional("tpm")) Out.Tpm = ReadTpm(*V);
  if (auto V = Root.Optional("boot")) Out.Boot = ReadBoot(*V);
  return Out;
}

}  // namespace emuboot
