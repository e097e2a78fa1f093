// SPDX-License-Identifier: BSD-2-Clause-Patent
// Corvane and Dravik on a stock EDK II platform: OVMF's DEBUG build from
// Debian's 2022.11 source (assertions dead-loop, as OVMF's DEBUG build sets
// PcdDebugPropertyMask) with only the integrator's changes of edk2/ovmf/ (the
// DSC and FDF lines, the BDS step that installs Dravik's trigger protocol once
// the boot order is final and storage is connected, the platform hierarchy
// left to Corvane), the package's platform support module (the hash policy's
// Setup variable, which OVMF lacks, the BMC's KCS interface, the TPM policy
// and information), and one test-only module for what QEMU lacks (the SAS
// adapter model, the PCRBitmap variable). No Setup, PCD protocol or early
// storage connection of the test's: the support module sets Setup from its
// PCD, the platform's PCD driver answers the gate, its BDS connects storage,
// its DebugLib carries the drivers' lines.
//
// The boots of one machine whose TPM (swtpm) keeps its NV state, with
// OpenIPMI's ipmi_sim as its BMC on KCS:
//   1. the three NV indices defined and zeroed: the run writes this machine's
//      digests (checked against OpenSSL) and reports each difference, which
//      the BMC keeps in its SEL; PCR 6 holds the inventory event of its log;
//   2. that boot captured as reference and slot list: no difference;
//   3. one SAS disk's serial changed, a BMC that refuses four attempts: one
//      "replaced" record;
//   4. the gate PCD switched off (as a setup option's driver would): nothing
//      of the run happens;
//   5. no TPM: the boot goes on, Dravik runs, Corvane is not dispatched;
//   6. the platform built with PcdDebugPrintErrorLevel 0x80000004: no
//      DEBUG_INFO line of either driver;
//   7. a virtio disk with bootindex=1 beside the SATA disks: QEMU's boot
//      order names only it, yet the GPT is measured as before, and the boot
//      order it changed is reported in the same boot.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "BootHarness.h"
#include "Edk2Main.h"
#include "ProofBoot.h"
#include "ProofRecords.h"
#include "QemuReport.h"
#include "ReportBytes.h"

namespace {

using namespace qemu_boot;

const fs::path kCache = EDK2_CACHE;
const char kCorvaneGuid[] = "07A13587-A014-5A33-B756-4089F8B2B914";
const char kDravikGuid[] = "2CCF7132-EE57-5AA8-9930-C1E48C6A6D05";

const std::vector<SasDisk> kSasDisks = {{2, 7, "SAS-A0002"}, {5, 3, "SAS-A0005"}};

// The support module's line at its entry: no Setup on OVMF, so it sets one
// with PcdCorvaneHashPolicy's default, SM3.
const char kSetupCreatedLine[] = "CorvanePlatformSupport: run gate 11, hash policy SM3 (Setup created)\n";

// Lines each driver logs at DEBUG_INFO in every run here, and lines of
// theirs at DEBUG_ERROR (success lines the drivers log at error level).
const std::vector<std::string> kInfoLines = {"[QEL_OEM]OemTpm2NvFunction Start\r\n", "Setting PhRandomization\n",
                                             "Get SCSI Hdd information Starting...\n"};
const std::vector<std::string> kErrorLines = {"Locate EfiExtScsiPassThruProtocol Error Status:Not Found\r\n"};

// The DXE core's "Loading driver <GUID>" line of a file (DEBUG_DISPATCH),
// or npos. The platform's DebugLib ends the core's lines with "\r\n"; the
// drivers' own texts come through as they are.
size_t CoreLoads(const std::string &Debug, const char *Guid) {
  return Debug.find(std::string("Loading driver ") + Guid + "\r\n");
}

// The check driver's line for an image loaded from a volume: it ran.
bool Loaded(const std::string &Debug, const char *Name) {
  return Debug.find(QEMU_CHECK_TAG "loaded-image file=" + DerivedFileGuid(Name) + "\n") != std::string::npos;
}

class Edk2Proof : public ::testing::Test {
 protected:
  static fs::path Out() { return fs::path(BUILD_DIR) / "edk2-proof"; }

  // One boot of the machine with these SAS disks and the proof's GPT disk.
  static BootPlan Plan(const std::string &Name, const std::vector<SasDisk> &Disks, const fs::path &Firmware) {
    BootPlan Plan;
    Plan.SourceDir = PROJECT_SOURCE_DIR;
    Plan.BuildDir = PROJECT_BUILD_DIR;
    Plan.Out = Out();
    Plan.Name = Name;
    Plan.Firmware = Firmware;
    Plan.Disks = Disks;
    Plan.GptImage = Out() / "gpt.img";
    Plan.BootOptions = "--no-summary";
    return Plan;
  }

  static void SetUpTestSuite() {
    fs::remove_all(Out());
    fs::create_directories(Out());
    const std::string Make = Quote(std::string(PROJECT_SOURCE_DIR) + "/tests/edk2/make-firmware.sh") + " --build " +
                             Quote(PROJECT_BUILD_DIR) + " --edk2 ";
    const fs::path Gpt = Out() / "gpt.img";
    Setup = RunCommand("truncate -s 8M " + Quote(Gpt.string()) + " && truncate -s 8M " +
                       Quote((Out() / "second.img").string()) + " && sgdisk -o -n 1:2048:+1M -t 1:8300 -c 1:first " +
                       Quote(Gpt.string()) + " && " + Make + Quote((kCache / "out-debug").string()) + " " +
                       Quote((Out() / "OVMF_CODE.fd").string()) + " && " + Make +
                       Quote((kCache / "out-debug-errors-only").string()) + " " +
                       Quote((Out() / "OVMF_CODE-errors-only.fd").string()));
    if (Setup.ExitCode != 0) return;
    GateToken = ReadText(kCache / "out-debug" / "pcd-tokens.txt");
    const size_t At = GateToken.find(" PcdCorvaneRunGate\n");
    GateToken = At == std::string::npos ? "" : GateToken.substr(GateToken.rfind('\n', At) + 1, At - GateToken.rfind('\n', At) - 1);
    const fs::path Firmware = Out() / "OVMF_CODE.fd";

    const std::string Tool = Quote(CORVANE_NV);
    BootPlan First = Plan("1-zero-reference", kSasDisks, Firmware);
    First.Before = Tool + " define --tcti \"$TPM2TOOLS_TCTI\"";
    Boots[0] = RunBoot(First);
    Bytes Log;
    CollectHexDump(Boots[0].Debug, QEMU_CHECK_TAG "eventlog-data name=tcg2", &Log);
    WriteBytes(Out() / "first-boot.log", Log);
    BootPlan Second = Plan("2-reference", kSasDisks, Firmware);
    Second.Before = Tool + " capture --tcti \"$TPM2TOOLS_TCTI\" --after-reset --event-log " +
                    Quote((Out() / "first-boot.log").string()) + " && tpm2_nvread 0x01800107 -C p -s 308 -o " +
                    Quote((Out() / "reference-read.bin").string()) + " && tpm2_nvread 0x01800108 -C p -s 782 -o " +
                    Quote((Out() / "slots-read.bin").string());
    Boots[1] = RunBoot(Second);
    std::vector<SasDisk> Replaced = kSasDisks;
    Replaced[1].Serial = "SAS-B0005";
    BootPlan Third = Plan("3-serial-changed", Replaced, Firmware);
    Third.BmcOptions = "refuse=4";
    Boots[2] = RunBoot(Third);
    BootPlan GateOff = Plan("4-gate-off", kSasDisks, Firmware);
    GateOff.Extra = {"-fw_cfg", "name=opt/edk2-test/gate-off-token,string=" + GateToken};
    Boots[3] = RunBoot(GateOff);
    BootPlan NoTpm = Plan("5-no-tpm", kSasDisks, Firmware);
    NoTpm.Tpm = false;
    Boots[4] = RunBoot(NoTpm);
    Boots[5] = RunBoot(Plan("6-errors-only", kSasDisks, Out() / "OVMF_CODE-errors-only.fd"));
    // An empty disk, so the GPT disk stays the first with a GPT.
    const fs::path Virtio = Out() / "virtio.img";
    if (RunCommand("truncate -s 8M " + Quote(Virtio.string())).ExitCode == 0) {
      BootPlan VirtioFirst = Plan("7-virtio-boot-first", kSasDisks, Firmware);
      VirtioFirst.Extra = {"-drive", "file=" + Virtio.string() + ",format=raw,if=none,id=vd0", "-device",
                           "virtio-blk-pci,drive=vd0,bootindex=1"};
      Boots[6] = RunBoot(VirtioFirst);
    }
  }

  static CommandResult Setup;
  static std::string GateToken;
  static Boot Boots[7];
};

CommandResult Edk2Proof::Setup;
std::string Edk2Proof::GateToken;
Boot Edk2Proof::Boots[7];

TEST_F(Edk2Proof, BdsConnectsStorageThenDravikPassesAndCorvaneRunsOnTheTrigger) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  for (const int Index : {0, 1, 2}) {
    SCOPED_TRACE(Index);
    const Boot &Run = Boots[Index];
    EXPECT_EQ(Run.ExitCode, 0) << Run.Script;
    const std::string &Debug = Run.Debug;
    // Dravik is dispatched with the other DXE drivers and its first pass
    // finds no adapter yet; BDS connects storage, installs the trigger, and
    // Dravik's next pass finds the adapters; Corvane is dispatched after it.
    const size_t Dravik = CoreLoads(Debug, kDravikGuid);
    const size_t Corvane = CoreLoads(Debug, kCorvaneGuid);
    const size_t Bds = Debug.find("PlatformBdsConnectSequence\r\n");
    ASSERT_NE(Dravik, std::string::npos) << Debug;
    ASSERT_NE(Bds, std::string::npos);
    ASSERT_NE(Corvane, std::string::npos);
    EXPECT_LT(Dravik, Bds);
    EXPECT_LT(Bds, Corvane);
    EXPECT_NE(Debug.find("Locate EfiExtScsiPassThruProtocol Error Status:Not Found\r\n", Dravik), std::string::npos);
    const size_t Found = Debug.find("Locate EfiExtScsiPassThruProtocol Success!", Bds);
    EXPECT_LT(Found, Corvane);
    const size_t Start = Debug.find("[QEL_OEM]OemTpm2NvFunction Start\r\n", Corvane);
    EXPECT_NE(Start, std::string::npos);
    EXPECT_NE(Debug.find("TpmNv4 Tpm2NvWrite Success", Start), std::string::npos);
    EXPECT_NE(Debug.find("[QEL_OEM]OemTpm2NvFunction End\n", Start), std::string::npos);
    EXPECT_NE(Debug.find(kCheckPowerOffLine, Start), std::string::npos);
    // A DEBUG platform: no assertion of anybody's fired on the way.
    EXPECT_EQ(Debug.find("ASSERT"), std::string::npos) << Debug.substr(Debug.find("ASSERT"), 300);
  }
  // Where the drivers' lines went: the platform's DebugLib (OVMF's
  // PlatformDebugLibIoPort, PcdDebugIoPort), between the core's own lines.
  const std::string &Debug = Boots[0].Debug;
  const size_t Corvane = CoreLoads(Debug, kCorvaneGuid);
  std::cout << "Boot 1's DEBUG.log around Corvane's dispatch:\n"
            << Debug.substr(Corvane, Debug.find("[QEL_OEM]OemTpm2NvFunction Start", Corvane) - Corvane) << "...\n";
}

// OVMF has no Setup: the support module's one, from PcdCorvaneHashPolicy
// (SM3), is what Corvane hashes with.
TEST_F(Edk2Proof, FirstBootWritesTheDigestsTheHostComputesWithSm3) {
  ASSERT_EQ(Boots[0].Current.size(), kCurrentSize) << Boots[0].Script;
  ExpectFirstRunDigests(Boots[0].Current, Boots[0].Debug, kSasDisks, Out() / "gpt.img");
  for (const int Index : {0, 1, 2, 6}) {
    SCOPED_TRACE(Index);
    const std::string &Debug = Boots[Index].Debug;
    EXPECT_EQ(CountOf(Debug, kSetupCreatedLine), 1u) << Debug;
    EXPECT_LT(Debug.find(kSetupCreatedLine), CoreLoads(Debug, kCorvaneGuid));
    EXPECT_EQ(Debug.find("GetVariable Setup "), std::string::npos);
  }
}

TEST_F(Edk2Proof, InventoryIsInPcr6AndItsLogReplaysToThePcr) {
  Bytes Log;
  ASSERT_TRUE(CollectHexDump(Boots[0].Debug, QEMU_CHECK_TAG "eventlog-data name=tcg2", &Log));
  WriteBytes(Out() / "eventlog.bin", Log);
  const CommandResult Parsed = RunCommand("tpm2_eventlog " + Quote((Out() / "eventlog.bin").string()));
  EXPECT_EQ(Parsed.ExitCode, 0) << Parsed.Output;
  const Bytes Inventory = ::Inventory(kSasDisks);
  std::vector<PcrEvent> Events;
  ASSERT_TRUE(ParseEventLog(Log, &Events));
  const std::vector<const PcrEvent *> Inventories = InventoryEvents(Events);
  ASSERT_EQ(Inventories.size(), 1u);
  EXPECT_EQ(Inventories[0]->Data, Inventory);
  const Bytes Pcr = ReplayPcr6Sha256(Events);
  EXPECT_NE(Boots[0].Debug.find(Line(kCheckPcrFormat, 6, 0u, HexBytes(Pcr).c_str())), std::string::npos)
      << Boots[0].Debug;
}

// Every report went over the support module's KCS transport to ipmi_sim,
// which kept each one it took as a SEL record and an event-log line.
TEST_F(Edk2Proof, EveryReportIsInTheBmcSelInOrder) {
  const std::vector<std::vector<std::string>> Messages = {
      // BDS has made the boot options by the time Corvane runs, so the
      // zero reference differs in BootOrder too.
      {"boot disk partition table (GPT) changed", "Secure Boot state changed", "boot order changed",
       "The drive located in 'Controller 0 Slot 3' was inserted.",
       "The drive located in 'Controller 0 Slot 7' was inserted."},
      {},
      {"slot 3: disk SAS-B0005 replaced"},
      {},
      {},
      {},
      // The boot order QEMU's bootindex changed, in this boot; the GPT the
      // same as the reference's, though QEMU's order names only the virtio disk.
      {"boot order changed"},
  };
  for (size_t Index = 0; Index < Messages.size(); ++Index) {
    if (Index == 4 || Index == 5) continue;  // no TPM; the errors-only platform
    SCOPED_TRACE(Index);
    const BmcSide &Bmc = Boots[Index].Bmc;
    EXPECT_EQ(Boots[Index].ExitCode, 0) << Boots[Index].Script;
    ASSERT_EQ(Bmc.StartError, "");
    std::cout << "boot " << Index + 1 << ": " << Bmc.Sel.size() << " SEL records\n";
    for (const std::string &Record : Bmc.Sel) std::cout << "  " << Record << "\n";
    ASSERT_EQ(Bmc.Sel.size(), Messages[Index].size());
    ASSERT_EQ(Bmc.EventLog.size(), Messages[Index].size());
    EXPECT_EQ(LogMessages(Bmc), Messages[Index]);
    // Each SEL record is the system event record of its log line's report,
    // in the words stock ipmitool prints, with the SEL clock's time.
    for (size_t Record = 0; Record < Bmc.Sel.size(); ++Record) {
      const nlohmann::json Entry = nlohmann::json::parse(Bmc.EventLog[Record], nullptr, false);
      ASSERT_FALSE(Entry.is_discarded()) << Bmc.EventLog[Record];
      const std::vector<uint8_t> Request = bmctest::Report(Entry["Oem"]["Corvane"]["Text"].get<std::string>(), 0, "");
      bmcreport::DecodedReport Report;
      bmcreport::DecodeReport(Request.data(), Request.size(), &Report);
      EXPECT_NE(Bmc.Sel[Record].find(SelListWords(Report)), std::string::npos) << Bmc.Sel[Record];
      EXPECT_EQ(Bmc.Sel[Record].find("Pre-Init"), std::string::npos) << Bmc.Sel[Record];
      EXPECT_EQ(Entry["Oem"]["Corvane"]["SelRecordId"], Record + 1);
    }
  }
}

TEST_F(Edk2Proof, PlatformPasswordIsEmptyBeforeCorvaneAndRefusedAfterIt) {
  for (const int Index : {0, 1, 2, 5}) {
    SCOPED_TRACE(Index);
    const Boot &Run = Boots[Index];
    const std::string Data = HexBytes(Index == 0 ? Bytes(32, 0) : ReferenceRecord(Boots[0].Current, SlotList(kSasDisks)), 32);
    // The test module, dispatched with the other DXE drivers, reads with the
    // empty platform password; after Corvane it is refused.
    EXPECT_NE(Run.Debug.find(Line(kProbeNvReadFormat, QEMU_PLATFORM_TAG, kReferenceIndex, 0u, 32, Data.c_str())),
              std::string::npos)
        << Run.Debug;
    EXPECT_NE(Run.Debug.find(Line(kProbeNvReadFormat, QEMU_CHECK_TAG, kReferenceIndex, 0x9A2u, 0, "-")),
              std::string::npos)
        << Run.Debug;
  }
}

TEST_F(Edk2Proof, CaptureWroteTheReferenceAndTheNextBootFindsNoDifference) {
  EXPECT_EQ(HexBytes(ReadBytes(Out() / "reference-read.bin")), HexBytes(ReferenceRecord(Boots[0].Current, SlotList(kSasDisks))));
  EXPECT_EQ(HexBytes(ReadBytes(Out() / "slots-read.bin")), HexBytes(SlotList(kSasDisks)));
  EXPECT_EQ(Boots[1].Current, Boots[0].Current);
  EXPECT_EQ(Boots[1].Debug.find("Changed"), std::string::npos) << Boots[1].Debug;
  EXPECT_NE(Boots[2].Debug.find("SnHash Changed"), std::string::npos);
}

// QEMU's boot order names the virtio disk only, so OVMF's connect sequence
// connects only that one; the BDS step connects the mass-storage controllers
// it left out before the trigger: Dravik's pass finds the SAS adapter, the
// GPT disk is measured and equals the reference, and BootOrder, set from
// QEMU's order before the trigger, is this boot's.
TEST_F(Edk2Proof, VirtioBootDeviceFirstStillMeasuresTheGptAndTheBootOrderOfThisBoot) {
  const Boot &Run = Boots[6];
  ASSERT_EQ(Run.Current.size(), kCurrentSize) << Run.Script;
  const auto MetricOf = [](const Bytes &Record, Metric Which) {
    return HexBytes(Bytes(Record.begin() + 32 * Which, Record.begin() + 32 * (Which + 1)));
  };
  EXPECT_EQ(MetricOf(Run.Current, kGpt), MetricOf(Boots[0].Current, kGpt));
  EXPECT_NE(MetricOf(Run.Current, kGpt), HexBytes(Bytes(32, 0)));
  EXPECT_EQ(MetricOf(Run.Current, kSn), MetricOf(Boots[0].Current, kSn));
  // Measured after SetBootOrderFromQemu: the virtio disk first.
  EXPECT_NE(MetricOf(Run.Current, kBootOrder), MetricOf(Boots[0].Current, kBootOrder));
  // The AHCI controller of the GPT disk, at 00:11.5.
  const size_t Connected =
      Run.Debug.find("PlatformBdsSignalStorageConnected: mass storage 0:00:11.5 (class 010601): Success");
  EXPECT_NE(Connected, std::string::npos) << Run.Debug;
  EXPECT_LT(Connected, CoreLoads(Run.Debug, kCorvaneGuid));
  EXPECT_EQ(Run.Debug.find("GptHash Changed"), std::string::npos);
  EXPECT_NE(Run.Debug.find("BootOrdersHash Changed"), std::string::npos);
}

// The gate PCD off: Corvane is dispatched and returns at once. No line of
// its run, no TPM command (the empty platform password still works after
// it, and the current record is the previous boot's), no report.
TEST_F(Edk2Proof, WithTheGatePcdOffNothingOfTheRunHappens) {
  const Boot &Run = Boots[3];
  ASSERT_FALSE(GateToken.empty());
  EXPECT_EQ(Run.ExitCode, 0) << Run.Script;
  EXPECT_NE(Run.Debug.find(Line(kPlatformPcdGateFormat, std::stoi(GateToken), 0)), std::string::npos) << Run.Debug;
  EXPECT_NE(CoreLoads(Run.Debug, kCorvaneGuid), std::string::npos);
  EXPECT_EQ(Run.Debug.find("[QEL_OEM]"), std::string::npos) << Run.Debug;
  EXPECT_EQ(Run.Debug.find("Setting PhRandomization"), std::string::npos);
  EXPECT_EQ(Run.Current, Boots[2].Current);
  const std::string Data = HexBytes(ReferenceRecord(Boots[0].Current, SlotList(kSasDisks)), 32);
  EXPECT_NE(Run.Debug.find(Line(kProbeNvReadFormat, QEMU_CHECK_TAG, kReferenceIndex, 0u, 32, Data.c_str())),
            std::string::npos)
      << Run.Debug;
  EXPECT_TRUE(Run.Bmc.Sel.empty());
}

// No TPM: the boot goes on to the shell, Dravik runs both passes, and the
// core leaves Corvane undispatched (its depex waits for TCG2).
TEST_F(Edk2Proof, WithoutATpmDravikRunsAndCorvaneIsNotDispatched) {
  const Boot &Run = Boots[4];
  EXPECT_EQ(Run.ExitCode, 0) << Run.Script;
  EXPECT_NE(CoreLoads(Run.Debug, kDravikGuid), std::string::npos) << Run.Debug;
  EXPECT_EQ(CountOf(Run.Debug, "Get SCSI Hdd information Starting...\n"), 2u);
  EXPECT_EQ(CoreLoads(Run.Debug, kCorvaneGuid), std::string::npos);
  EXPECT_NE(Run.Debug.find(std::string("Driver ") + kCorvaneGuid + " was discovered but not loaded!!"),
            std::string::npos);
  // The BDS step says that its dispatch found nothing to run.
  EXPECT_NE(Run.Debug.find("PlatformBdsSignalStorageConnected: trigger installed, dispatch: Not Found (nothing "
                           "dispatched)\r\n"),
            std::string::npos);
  EXPECT_EQ(Run.Debug.find("[QEL_OEM]"), std::string::npos);
  EXPECT_EQ(Run.Debug.find("ASSERT"), std::string::npos);
}

// The platform's level mask rules: built with PcdDebugPrintErrorLevel
// 0x80000004, the same run logs none of the drivers' DEBUG_INFO lines and
// still their DEBUG_ERROR ones.
TEST_F(Edk2Proof, PlatformLevelMaskWithoutDebugInfoDropsTheDriversInfoLines) {
  const Boot &Run = Boots[5];
  EXPECT_EQ(Run.ExitCode, 0) << Run.Script;
  EXPECT_TRUE(Loaded(Run.Debug, "Corvane")) << Run.Debug;
  EXPECT_TRUE(Loaded(Run.Debug, "Dravik"));
  for (const std::string &Text : kInfoLines) {
    EXPECT_NE(Boots[1].Debug.find(Text), std::string::npos) << Text;
    EXPECT_EQ(Run.Debug.find(Text), std::string::npos) << Text;
  }
  for (const std::string &Text : kErrorLines) EXPECT_NE(Run.Debug.find(Text), std::string::npos) << Text;
  // The run itself happened: the password is refused afterwards.
  EXPECT_NE(Run.Debug.find(Line(kProbeNvReadFormat, QEMU_CHECK_TAG, kReferenceIndex, 0x9A2u, 0, "-")),
            std::string::npos);
}

}  // namespace

// Builds the platform first (reusing what an earlier run kept), then boots it.
int main(int Argc, char **Argv) {
  return RunEdk2Tests(
      Argc, Argv,
      {"qemu-system-x86_64", "swtpm", "swtpm_ioctl", "tpm2_nvdefine", "tpm2_nvread", "tpm2_eventlog", "sgdisk"},
      "--target DEBUG --target RELEASE --errors-only");
}
