// SPDX-License-Identifier: BSD-2-Clause-Patent
// Corvane's run on real firmware, across four boots of one machine whose TPM
// (swtpm) keeps its NV state, as a server's does:
//   1. the three NV indices defined and zeroed by corvane-nv: the run writes
//      the digests of this machine, which the test computes itself with
//      OpenSSL from the same inputs, and reports every difference from the
//      all-zero reference;
//   2. that boot captured by corvane-nv from its event log (the reference and
//      the disks as the slot list; tpm2-tools reads them back): no
//      difference, no report;
//   3. one SAS disk's serial changed: one "Mismatch" report for its slot,
//      to a BMC that refuses the first four attempts;
//   4. a partition added to the GPT disk: one "GPT Verify Fail" report;
//   5. the platform dispatching Corvane before Dravik: no inventory, so the
//      two known disks are reported "Lost" and nothing goes into PCR 6;
//   6. the platform switching the authorization change off: the empty
//      platform password still works after Corvane.
// After each run with the change on, the empty platform password is refused;
// the new authorization is also what Corvane left in CMOS, on a machine with
// the upper CMOS bank (QEMU's q35 has none at ports 0x72/0x73).
// The machine's BMC is OpenIPMI's ipmi_sim with the report receiver, one per
// boot (BmcProof.h): every report it took is in its SEL and event log.
// The machine: SATA disks on AHCI controllers at 00:11.5 and 00:17.0 (one of
// them carries the GPT made with sgdisk), and the platform driver's SAS
// adapter model on QEMU's megasas function, its disks given through fw_cfg.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "BootHarness.h"
#include "ProofBoot.h"
#include "ProofRecords.h"
#include "QemuReport.h"

namespace {

using namespace qemu_boot;

constexpr size_t kIpmiRequestSize = 107;

// Listed out of slot order on purpose: the run sorts them by slot.
const std::vector<SasDisk> kSasDisks = {{2, 7, "SAS-A0002"}, {5, 3, "SAS-A0005"}};

// One IPMI request as the platform's recorder printed it.
struct IpmiRequest {
  std::string Header;  // the request line
  Bytes Data;
  std::string CredibleDesc() const {
    if (Data.size() < 10 + 81) return "";
    const char *Text = reinterpret_cast<const char *>(&Data[10 + 49]);
    return std::string(Text, strnlen(Text, 32));
  }
};

std::vector<IpmiRequest> IpmiRequests(const std::string &Debug) {
  std::vector<IpmiRequest> Requests;
  for (int Number = 1;; ++Number) {
    const std::string Name = std::to_string(Number);
    const std::string Prefix = QEMU_PLATFORM_TAG "ipmi request=" + Name + " ";
    const size_t At = Debug.find(Prefix);
    if (At == std::string::npos) return Requests;
    IpmiRequest Request;
    Request.Header = Debug.substr(At, Debug.find('\n', At) - At + 1);
    CollectHexDump(Debug, QEMU_PLATFORM_TAG "ipmi-data request=" + Name, &Request.Data);
    Requests.push_back(Request);
  }
}

class MetricRunProof : public ::testing::Test {
 protected:
  static fs::path Out() { return fs::path(BUILD_DIR) / "qemu-proof"; }

  static Boot RunBoot(const std::string &Name, const std::string &Before, const std::vector<SasDisk> &Disks,
                      const fs::path &GptImage, const char *Firmware = "OVMF_CODE.fd",
                      const std::vector<std::string> &Extra = {}, const std::string &BmcOptions = "") {
    BootPlan Plan;
    Plan.SourceDir = SOURCE_DIR;
    Plan.BuildDir = BUILD_DIR;
    Plan.Out = Out();
    Plan.Name = Name;
    Plan.Firmware = Out() / Firmware;
    Plan.Disks = Disks;
    Plan.GptImage = GptImage;
    Plan.Before = Before;
    Plan.Extra = Extra;
    Plan.BmcOptions = BmcOptions;
    return qemu_boot::RunBoot(Plan);
  }

  static void SetUpTestSuite() {
    fs::remove_all(Out());
    fs::create_directories(Out());
    const fs::path Gpt = Out() / "gpt.img";
    const fs::path Gpt2 = Out() / "gpt-added.img";
    const std::string Disks =
        "truncate -s 8M " + Quote(Gpt.string()) + " && truncate -s 8M " + Quote((Out() / "second.img").string()) +
        " && sgdisk -o -n 1:2048:+1M -t 1:8300 -c 1:first " + Quote(Gpt.string()) + " && cp " + Quote(Gpt.string()) +
        " " + Quote(Gpt2.string()) + " && sgdisk -n 2:4096:+1M -t 2:8300 -c 2:second " + Quote(Gpt2.string()) +
        " && " + Quote(std::string(SOURCE_DIR) + "/qemu/make-firmware.sh") + " --build " + Quote(BUILD_DIR) + " " +
        Quote((Out() / "OVMF_CODE.fd").string()) + " && " + Quote(std::string(SOURCE_DIR) + "/qemu/make-firmware.sh") +
        " --corvane-first --build " + Quote(BUILD_DIR) + " " + Quote((Out() / "OVMF_CODE-corvane-first.fd").string());
    Setup = RunCommand(Disks);
    if (Setup.ExitCode != 0) return;

    // First boot: the indices exist under platform authorization and hold
    // zeros (an index never written cannot be read), made by the tool.
    const std::string Tool = Quote(CORVANE_NV);
    Boots[0] = RunBoot("1-zero-reference", Tool + " define --tcti \"$TPM2TOOLS_TCTI\"", kSasDisks, Gpt);

    // Second boot: the first boot captured from its event log. swtpm starts
    // afresh for the tools (PCRs and the platform authorization reset, and
    // q35 keeps no CMOS copy), so the log is tied to the current record by
    // its inventory; tpm2-tools reads back what the tool wrote.
    Bytes Log;
    CollectHexDump(Boots[0].Debug, QEMU_CHECK_TAG "eventlog-data name=tcg2", &Log);
    WriteBytes(Out() / "first-boot.log", Log);
    const std::string Provision =
        Tool + " capture --tcti \"$TPM2TOOLS_TCTI\" --after-reset --event-log " +
        Quote((Out() / "first-boot.log").string()) + " && tpm2_nvread 0x01800107 -C p -s 308 -o " +
        Quote((Out() / "reference-read.bin").string()) + " && tpm2_nvread 0x01800108 -C p -s 782 -o " +
        Quote((Out() / "slots-read.bin").string());
    Boots[1] = RunBoot("2-reference", Provision, kSasDisks, Gpt);

    std::vector<SasDisk> Replaced = kSasDisks;
    Replaced[1].Serial = "SAS-B0005";
    // A BMC that refuses the first four attempts: the driver's fifth gets through.
    Boots[2] = RunBoot("3-serial-changed", "true", Replaced, Gpt, "OVMF_CODE.fd", {}, "refuse=4");
    Boots[3] = RunBoot("4-partition-added", "true", kSasDisks, Gpt2);
    Boots[4] = RunBoot("5-corvane-first", "true", kSasDisks, Gpt, "OVMF_CODE-corvane-first.fd");
    Boots[5] = RunBoot("6-randomization-off", "true", kSasDisks, Gpt, "OVMF_CODE.fd",
                       {"-fw_cfg", "name=opt/qemu-platform/ph-randomization,string=0"});
  }

  static CommandResult Setup;
  static Boot Boots[6];
};

CommandResult MetricRunProof::Setup;
Boot MetricRunProof::Boots[6];

TEST_F(MetricRunProof, EveryBootRunsCorvaneFromTheFirmwareVolumeAndPowersOff) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  for (const Boot &Run : Boots) {
    EXPECT_EQ(Run.ExitCode, 0) << Run.Script;
    const size_t Start = Run.Debug.find("[QEL_OEM]OemTpm2NvFunction Start\r\n");
    EXPECT_NE(Start, std::string::npos) << Run.Debug;
    EXPECT_NE(Run.Debug.find("TpmNv4 Tpm2NvWrite Success", Start), std::string::npos);
    EXPECT_NE(Run.Debug.find("[QEL_OEM]OemTpm2NvFunction End\n", Start), std::string::npos);
    EXPECT_NE(Run.Debug.find(kCheckPowerOffLine), std::string::npos);
  }
}

TEST_F(MetricRunProof, FirstBootWritesTheDigestsTheHostComputesWithSm3) {
  // Variables as the check driver read them in the same boot; an absent one
  // is recorded as zeros.
  ASSERT_EQ(Boots[0].Current.size(), kCurrentSize) << Boots[0].Script;
  ExpectFirstRunDigests(Boots[0].Current, Boots[0].Debug, kSasDisks, Out() / "gpt.img");
}

TEST_F(MetricRunProof, FirstBootReportsEachDifferenceFromTheZeroReferenceToTheBmc) {
  const std::vector<IpmiRequest> Requests = IpmiRequests(Boots[0].Debug);
  std::vector<std::string> Texts;
  for (const IpmiRequest &Request : Requests) {
    Texts.push_back(Request.CredibleDesc());
    EXPECT_NE(Request.Header.find("netfn=0x3c lun=0 cmd=0x01 size=107"), std::string::npos) << Request.Header;
    ASSERT_EQ(Request.Data.size(), kIpmiRequestSize);
    // Header, then CommonInfo: 01 14, vendor code 0 (swtpm's "IBM"), the
    // version text of the platform's TPM information, the PCRBitmap banks and
    // the information byte.
    EXPECT_EQ(HexBytes(Bytes(Request.Data.begin(), Request.Data.begin() + 13)), "01080001010101016b00011400");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&Request.Data[13])), "1.59");
    EXPECT_EQ(HexBytes(Bytes(Request.Data.begin() + 53, Request.Data.begin() + 59)), "120002000100");
  }
  // The requests also went over KCS to the machine's BMC (ipmi_sim with the
  // receiver), which takes each report with 0 and answers Get Device ID.
  EXPECT_NE(Boots[0].Debug.find(QEMU_PLATFORM_TAG "kcs request=device-id status=Success"), std::string::npos)
      << Boots[0].Debug;
  EXPECT_NE(Boots[0].Debug.find("netfn-lun=0x1c cmd=0x01 completion=0x00\n"), std::string::npos);
  for (size_t Number = 1; Number <= Requests.size(); ++Number)
    EXPECT_NE(Boots[0].Debug.find(QEMU_PLATFORM_TAG "kcs request=" + std::to_string(Number) +
                                  " status=Success size=3 netfn-lun=0xf4 cmd=0x01 completion=0x00\n"),
              std::string::npos)
        << Number;
  // SnHash has no report of its own: its differences are the slots, every
  // disk "Added" against the empty slot list, in slot order.
  const std::vector<std::string> Wanted = {"GPT Verify Fail", "SecureBoot Verify Fail", "S3 SAS-A0005 Added",
                                           "S7 SAS-A0002 Added"};
  EXPECT_EQ(Texts, Wanted) << Boots[0].Debug;
}

TEST_F(MetricRunProof, DiskInventoryIsExtendedIntoPcr6WithItsEventInTheLog) {
  Bytes Log;
  ASSERT_TRUE(CollectHexDump(Boots[0].Debug, QEMU_CHECK_TAG "eventlog-data name=tcg2", &Log));
  ASSERT_FALSE(Log.empty()) << Boots[0].Debug;
  WriteBytes(Out() / "eventlog.bin", Log);
  const Bytes Inventory = ::Inventory(kSasDisks);
  // tpm2_eventlog reads the log whole and shows the inventory as PCR 6's data.
  const CommandResult Parsed = RunCommand("tpm2_eventlog " + Quote((Out() / "eventlog.bin").string()));
  EXPECT_EQ(Parsed.ExitCode, 0) << Parsed.Output;
  EXPECT_NE(Parsed.Output.find("Event: \"" + HexBytes(Inventory) + "\""), std::string::npos) << Parsed.Output;
  std::vector<PcrEvent> Events;
  ASSERT_TRUE(ParseEventLog(Log, &Events));
  const std::vector<const PcrEvent *> Inventories = InventoryEvents(Events);
  ASSERT_EQ(Inventories.size(), 1u);
  EXPECT_EQ(Inventories[0]->Data, Inventory);
  const Digest Sha256 = Hash(Inventory, EVP_sha256());
  EXPECT_EQ(Inventories[0]->Digests.at(0x0B), Bytes(Sha256.begin(), Sha256.end()));
  // The TPM holds what the log says: PCR 6 replayed from every PCR 6 event
  // equals the value the check driver read from the TPM.
  const Bytes Pcr = ReplayPcr6Sha256(Events);
  EXPECT_NE(Boots[0].Debug.find(Line(kCheckPcrFormat, 6, 0u, HexBytes(Pcr).c_str())), std::string::npos)
      << Boots[0].Debug;
}

TEST_F(MetricRunProof, DravikTablesHoldTheSataDisksAtTheirLocationsAndTheSasDisks) {
  const std::string &Debug = Boots[0].Debug;
  auto HasEntry = [&](const std::string &Table, const std::string &Fields, const std::string &Model,
                      const std::string &Serial) {
    std::istringstream Lines(Debug);
    std::string Text;
    while (std::getline(Lines, Text))
      if (Text.rfind(QEMU_CHECK_TAG "disk table=" + Table + " entry=", 0) == 0 && Text.find(Fields) != std::string::npos &&
          Text.find(" model=" + Model) != std::string::npos && Text.size() >= Serial.size() + 8 &&
          Text.compare(Text.size() - Serial.size() - 8, std::string::npos, " serial=" + Serial) == 0)
        return true;
    return false;
  };
  // Three passes: Dravik's entry (early in DXE, before storage), the trigger
  // the platform installs once it connected storage, and the one the check
  // driver installs; the tables printed are the third pass's.
  EXPECT_EQ(CountOf(Debug, "Get SCSI Hdd information Starting...\n"), 3u) << Debug;
  EXPECT_NE(Debug.find(QEMU_PLATFORM_TAG "installed DravikTrigger: Success\n"), std::string::npos);
  EXPECT_NE(Debug.find(QEMU_CHECK_TAG "trigger installed: Success\n"), std::string::npos);
  // QEMU's model texts are blank-padded to 40 characters, serials to 20.
  EXPECT_TRUE(HasEntry("other", "location=3 rotation=0x0501", "GptDisk ", "SATA-GPT-0001       ")) << Debug;
  EXPECT_TRUE(HasEntry("other", "location=8 rotation=0x0100", "SecondDisk ", "SATA-SECOND         ")) << Debug;
  EXPECT_TRUE(HasEntry("scsi", "location=2 rotation=0x0100", "VIRTUAL-SAS-HDD", "SAS-A0002")) << Debug;
  EXPECT_TRUE(HasEntry("scsi", "location=5 rotation=0x0100", "VIRTUAL-SAS-HDD", "SAS-A0005")) << Debug;
}

TEST_F(MetricRunProof, PlatformAuthorizationIsEmptyBeforeCorvaneAndChangedAfterIt) {
  const Bytes Reference = ReferenceRecord(Boots[0].Current, SlotList(kSasDisks));
  for (int Index = 0; Index < 5; ++Index) {
    const Boot &Run = Boots[Index];
    // The reference index as provisioned for this boot: zeros, then the record.
    const std::string Data = HexBytes(Index == 0 ? Bytes(32, 0) : Reference, 32);
    // The platform driver's read succeeds; the check driver's, after
    // Corvane, is refused with the empty password and, where CMOS has its
    // upper bank, accepted with the 16 bytes Corvane wrote there.
    EXPECT_NE(Run.Debug.find(Line(kProbeNvReadFormat, QEMU_PLATFORM_TAG, kReferenceIndex, 0u, 32, Data.c_str())),
              std::string::npos)
        << Index << Run.Debug;
    EXPECT_NE(Run.Debug.find("Setting PhRandomization\n"), std::string::npos) << Index;
    EXPECT_NE(Run.Debug.find(Line(kProbeNvReadFormat, QEMU_CHECK_TAG, kReferenceIndex, 0x9A2u, 0, "-")),
              std::string::npos)
        << Index << Run.Debug;
    if (Run.Debug.find(Line(kProbeCmosAbsentFormat, QEMU_CHECK_TAG)) == std::string::npos)
      EXPECT_NE(Run.Debug.find(Line(kProbeNvReadCmosFormat, QEMU_CHECK_TAG, kReferenceIndex, 0u, 32, Data.c_str())),
                std::string::npos)
          << Index << Run.Debug;
  }
}

TEST_F(MetricRunProof, WithTheChangeSwitchedOffTheEmptyPlatformPasswordStillWorksAfterCorvane) {
  const Boot &Run = Boots[5];
  EXPECT_NE(Run.Debug.find(QEMU_PLATFORM_TAG "ph-randomization=0\n"), std::string::npos) << Run.Debug;
  EXPECT_NE(Run.Debug.find("DisablePhRandomization has been set. Returning\n"), std::string::npos) << Run.Debug;
  EXPECT_EQ(Run.Debug.find("Setting PhRandomization"), std::string::npos);
  const std::string Data = HexBytes(ReferenceRecord(Boots[0].Current, SlotList(kSasDisks)), 32);
  EXPECT_NE(Run.Debug.find(Line(kProbeNvReadFormat, QEMU_CHECK_TAG, kReferenceIndex, 0u, 32, Data.c_str())),
            std::string::npos)
      << Run.Debug;
}

TEST_F(MetricRunProof, CaptureWroteTheFirstBootAsReferenceAndItsDisksAsSlotList) {
  ASSERT_EQ(Boots[1].ExitCode, 0) << Boots[1].Script;
  EXPECT_NE(Boots[1].Script.find("captured the boot of"), std::string::npos) << Boots[1].Script;
  EXPECT_EQ(HexBytes(ReadBytes(Out() / "reference-read.bin")), HexBytes(ReferenceRecord(Boots[0].Current, SlotList(kSasDisks))));
  EXPECT_EQ(HexBytes(ReadBytes(Out() / "slots-read.bin")), HexBytes(SlotList(kSasDisks)));
}

TEST_F(MetricRunProof, SecondBootWithThatReferenceFindsNoDifference) {
  const Boot &Run = Boots[1];
  EXPECT_EQ(Run.Current, Boots[0].Current);
  EXPECT_EQ(Run.Debug.find("Changed"), std::string::npos) << Run.Debug;
  EXPECT_TRUE(IpmiRequests(Run.Debug).empty()) << Run.Debug;
}

TEST_F(MetricRunProof, ChangedSerialGivesOneMismatchForItsSlot) {
  const Boot &Run = Boots[2];
  EXPECT_NE(Run.Debug.find("SnHash Changed"), std::string::npos) << Run.Debug;
  // One report, sent five times to a BMC that refused the first four.
  const std::vector<IpmiRequest> Requests = IpmiRequests(Run.Debug);
  ASSERT_EQ(Requests.size(), 5u) << Run.Debug;
  for (const IpmiRequest &Request : Requests) EXPECT_EQ(Requests[0].Data, Request.Data);
  EXPECT_EQ(Requests[0].CredibleDesc(), "S3 SAS-B0005 Mismatch");
}

TEST_F(MetricRunProof, AddedPartitionGivesExactlyGptVerifyFail) {
  const Boot &Run = Boots[3];
  const std::vector<IpmiRequest> Requests = IpmiRequests(Run.Debug);
  ASSERT_EQ(Requests.size(), 1u) << Run.Debug;
  EXPECT_EQ(Requests[0].CredibleDesc(), "GPT Verify Fail");
  const Digest Gpt = Hash(GptMeasureData(Out() / "gpt-added.img"), EVP_sm3());
  EXPECT_EQ(Bytes(Run.Current.begin() + 32 * kGpt, Run.Current.begin() + 32 * (kGpt + 1)),
            Bytes(Gpt.begin(), Gpt.end()));
}

TEST_F(MetricRunProof, CorvaneBeforeDravikRunsWithoutInventoryAndReportsTheKnownDisksLost) {
  const Boot &Run = Boots[4];
  const size_t Corvane = Run.Debug.find(QEMU_PLATFORM_TAG "load file=" + DerivedFileGuid("Corvane") + "\n");
  const size_t Dravik = Run.Debug.find(QEMU_PLATFORM_TAG "load file=" + DerivedFileGuid("Dravik") + "\n");
  ASSERT_NE(Corvane, std::string::npos) << Run.Debug;
  ASSERT_NE(Dravik, std::string::npos) << Run.Debug;
  EXPECT_LT(Corvane, Dravik);
  EXPECT_NE(Run.Debug.find("Locate gOemGetHddInfoProtocolGuid Not Found\n"), std::string::npos) << Run.Debug;
  std::vector<std::string> Texts;
  for (const IpmiRequest &Request : IpmiRequests(Run.Debug)) Texts.push_back(Request.CredibleDesc());
  EXPECT_EQ(Texts, (std::vector<std::string>{"S3 SAS-A0005 Lost", "S7 SAS-A0002 Lost"})) << Run.Debug;
  // No inventory, no PCR 6 measurement; Dravik's own pass still finds the
  // disks once it runs.
  Bytes Log;
  ASSERT_TRUE(CollectHexDump(Run.Debug, QEMU_CHECK_TAG "eventlog-data name=tcg2", &Log));
  std::vector<PcrEvent> Events;
  ASSERT_TRUE(ParseEventLog(Log, &Events));
  for (const PcrEvent &Event : Events) EXPECT_NE(Event.Type, 0x80001000u);
  EXPECT_NE(Run.Debug.find(QEMU_CHECK_TAG "disk table=scsi entries=2\n"), std::string::npos) << Run.Debug;
}

// The BMC's side of every boot: each report the run sent and the BMC took
// is one SEL record (read back with ipmitool over RMCP+) and one event-log
// line, decoded, in the order sent; refused attempts left nothing.
TEST_F(MetricRunProof, EveryReportTheBmcTookIsInItsSelAndEventLogInOrder) {
  const std::vector<std::vector<std::string>> Messages = {
      {"boot disk partition table (GPT) changed", "Secure Boot state changed", "The drive located in 'Controller 0 Slot 3' was inserted.",
       "The drive located in 'Controller 0 Slot 7' was inserted."},
      {},
      {"slot 3: disk SAS-B0005 replaced"},
      {"boot disk partition table (GPT) changed"},
      {"The drive located in 'Controller 0 Slot 3' was removed.",
       "The drive located in 'Controller 0 Slot 7' was removed."},
      {},
  };
  for (size_t Index = 0; Index < std::size(Boots); ++Index) {
    SCOPED_TRACE(Index);
    const Boot &Run = Boots[Index];
    ASSERT_EQ(Run.Bmc.StartError, "");
    std::vector<Bytes> Sent;
    for (const IpmiRequest &Request : IpmiRequests(Run.Debug)) Sent.push_back(Request.Data);
    const std::vector<Bytes> Taken = TakenReports(Run.Debug, Sent);
    std::cout << "boot " << Index + 1 << ": " << Sent.size() << " attempts, " << Taken.size() << " reports taken, "
              << Run.Bmc.Sel.size() << " SEL records, " << Run.Bmc.EventLog.size() << " event-log lines\n";
    ExpectBmcHolds(Run.Bmc, Taken);
    EXPECT_EQ(LogMessages(Run.Bmc), Messages[Index]);
  }
  // The refusing BMC: four answers 0xC0, the fifth 0.
  for (int Attempt = 1; Attempt <= 5; ++Attempt)
    EXPECT_NE(Boots[2].Debug.find(QEMU_PLATFORM_TAG "ipmi-result request=" + std::to_string(Attempt) +
                                  (Attempt < 5 ? " status=Device Error\n" : " status=Success\n")),
              std::string::npos)
        << Attempt << Boots[2].Debug;
  EXPECT_EQ(CountOf(Boots[2].Debug, "cmd=0x01 completion=0xc0\n"), 4u);
}

}  // namespace

int main(int Argc, char **Argv) {
  std::string Missing = MissingPrerequisite(
      {"qemu-system-x86_64", "swtpm", "swtpm_ioctl", "tpm2_nvdefine", "tpm2_nvread", "tpm2_eventlog", "sgdisk"});
  if (Missing.empty() && !bmc_sim::BmcSimulator::Installed()) Missing = "ipmi_sim or ipmitool is not installed";
  if (!Missing.empty()) {
    std::printf("SKIP: %s; install qemu-system-x86, ovmf, swtpm, tpm2-tools and gdisk (scripts/deps.sh test)\n",
                Missing.c_str());
    return kSkipped;
  }
  ::testing::InitGoogleTest(&Argc, Argv);
  return RUN_ALL_TESTS();
}
