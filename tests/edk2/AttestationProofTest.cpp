// SPDX-License-Identifier: BSD-2-Clause-Patent
// Attestation on the real firmware: OVMF built from EDK II's source with
// CorvanePkg (DEBUG), swtpm with an EK certificate from swtpm's own CA, and
// ipmi_sim as the BMC.
//   1. define, the AK enrolled and proven beside the certified EK
//      (challenge, activate, enrol), first boot;
//   2. capture, a boot: its evidence is the golden one;
//   3. a clean boot: nothing changed, each of the eight items proven the same;
//   4. a disk swapped: the verdict names the inventory and the slot, as the
//      boot reported it to the BMC;
//   5. the reference rewritten with the platform authorization (what root
//      does with the CMOS copy), the same disks: the boot reports nothing to
//      the BMC, and the verdict still names the change;
//   6. the second disk made bootable too (bootindex): the verdict names the
//      boot order;
//   7. a partition added to the GPT disk: the verdict names the GPT.
// Each boot goes on to BDS as a stock platform's does: the firmware has no
// check driver (make-firmware.sh --boot-app), and the GPT disk, first in the
// boot order (bootindex), holds an EFI system partition with the test-only
// boot application. So Tcg2Dxe measures BootOrder and Boot#### into PCR 1 at
// ReadyToBoot and the disk's GPT into PCR 5 when the application is loaded
// from it; the application dumps the event log and powers the machine off.
// Each boot's quote is of its live PCRs: boot.sh --keep-tpm leaves the TPM
// running after the boot application powered the machine off, as the firmware
// left it (nothing is extended after the boot), and corvane-nv attest quote
// asks that TPM with the log the firmware wrote. tpm2_checkquote accepts the
// quote.
#include <gtest/gtest.h>

#include <csignal>
#include <cctype>
#include <fstream>
#include <iostream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "AttestEvidence.h"
#include "AttestFixture.h"
#include "BmcProof.h"
#include "BootHarness.h"
#include "Edk2Main.h"
#include "ProofRecords.h"

namespace {

using namespace qemu_boot;
using Json = nlohmann::json;

const fs::path kCache = EDK2_CACHE;
const std::vector<SasDisk> kSasDisks = {{2, 7, "SAS-A0002"}, {5, 3, "SAS-A0005"}};

struct Boot {
  int ExitCode = -1;
  std::string Script;
  BmcSide Bmc;
  Bytes Log;  // the TCG log as the boot application dumped it
  int VerifyExit = -1;
  bool AppStarted = false;  // BDS started the boot application from the GPT disk
  bool LogComplete = false;
  std::string Tcti;  // the kept TPM of the boot, empty when boot.sh kept none
  pid_t TpmPid = -1;
  Json Verdict;
};

class AttestationProof : public ::testing::Test {
 protected:
  static fs::path Out() { return fs::path(BUILD_DIR) / "attest-proof"; }
  static std::string P(const std::string &Name) { return (Out() / Name).string(); }

  static Boot RunBoot(const std::string &Name, const std::string &Before, const std::vector<SasDisk> &Disks,
                      bool SecondBootable = false) {
    const fs::path Dir = Out() / Name;
    fs::create_directories(Dir);
    bmc_sim::BmcSimulator Bmc;
    const std::string BmcStart = Bmc.Start(Dir / "bmc", BMC_RECEIVER_PLUGIN);
    std::string Command = std::string(PROJECT_SOURCE_DIR) + "/qemu/boot.sh --no-summary --build " +
                          Quote(PROJECT_BUILD_DIR) + " --out " + Quote(Dir.string()) + " --tpm-state " +
                          Quote(P("tpm")) + " --firmware " + Quote(P("OVMF_CODE.fd")) + " --keep-tpm --before " + Quote(Before);
    for (std::string Argument : ProofMachine(Disks, Out() / "gpt.img", Out() / "second.img", Bmc.SerialPort())) {
      // The GPT disk first in the boot order, so BDS boots its EFI system partition.
      if (Argument.rfind("ide-hd,drive=gpt,", 0) == 0) Argument += ",bootindex=0";
      // A second boot option after it: another BootOrder, the same disk booted.
      if (SecondBootable && Argument.rfind("ide-hd,drive=second,", 0) == 0) Argument += ",bootindex=1";
      Command += " --qemu-arg " + Quote(Argument);
    }
    const CommandResult Result = RunCommand(Command);
    Boot Run;
    Run.ExitCode = Result.ExitCode;
    Run.Script = Result.Output;
    Run.Bmc = ReadBmcSide(Bmc, BmcStart);
    const std::string Debug = ReadText(Dir / "DEBUG.log");
    Run.AppStarted = CountOf(Debug, QEMU_CHECK_TAG "boot application started") == 1;
    Run.LogComplete = CollectHexDump(Debug, QEMU_CHECK_TAG "eventlog-data name=tcg2", &Run.Log);
    if (fs::exists(Dir / "swtpm.pid") && fs::exists(Dir / "tpm-tcti")) {
      Run.TpmPid = static_cast<pid_t>(std::stol(ReadText(Dir / "swtpm.pid")));
      Run.Tcti = ReadText(Dir / "tpm-tcti");
      while (!Run.Tcti.empty() && std::isspace(static_cast<unsigned char>(Run.Tcti.back()))) Run.Tcti.pop_back();
    }
    WriteBytes(Dir / "boot.log", Run.Log);
    std::cout << "boot " << Name << ": " << ReadText(Dir / "boot-seconds") << "  log: " << (Dir / "DEBUG.log").string()
              << "\n";
    return Run;
  }

  // The kept TPM of a boot stopped by its pid, before the next boot needs its state.
  static void StopTpm(Boot &B) {
    if (B.TpmPid <= 0) return;
    ::kill(B.TpmPid, SIGTERM);
    // Not our child (swtpm daemonized), so its end is seen by signal 0.
    for (int I = 0; I < 100 && ::kill(B.TpmPid, 0) == 0; I++) ::usleep(100000);
    if (::kill(B.TpmPid, 0) == 0) ::kill(B.TpmPid, SIGKILL);
    B.TpmPid = -1;
  }

  // The evidence of a boot from its live TPM: the PCRs as the firmware extended them.
  static bool Quote(const std::string &Name, Boot &B, const std::string &Nonce) {
    if (B.Tcti.empty()) {
      std::cout << "no kept TPM for " << Name << ":\n" << B.Script;
      StopTpm(B);
      return false;
    }
    const fs::path Evidence = Out() / (Name + ".evidence");
    WriteBytes(Out() / "firmware.log", B.Log);
    const CommandResult R =
        RunCommand(std::string(CORVANE_NV) + " attest quote --tcti " + Quote(B.Tcti) + " --nonce " + Nonce +
                   " --event-log " + Quote(P("firmware.log")) + " --out " + Quote(Evidence.string()));
    if (R.ExitCode == 0 && Name == "clean") {
      // The same live TPM extended once after the boot: its quote must no longer match the firmware's log.
      const CommandResult Extended = RunCommand(
          "tpm2_pcrextend -T " + Quote(B.Tcti) +
          " 7:sha256=0000000000000000000000000000000000000000000000000000000000000001 && " + CORVANE_NV +
          " attest quote --tcti " + Quote(B.Tcti) + " --nonce 5a5a --event-log " + Quote(P("firmware.log")) +
          " --out " + Quote(P("clean-extended.evidence")));
      if (Extended.ExitCode != 0) std::cout << Extended.Output;
    }
    StopTpm(B);
    if (R.ExitCode != 0) {
      std::cout << R.Output;
      return false;
    }
    if (Name == "golden") return true;
    const CommandResult V =
        RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote(Evidence.string()) + " --ak " +
                   Quote(P("ak.pub")) + " --nonce " + Nonce + " --golden " + Quote(P("golden.evidence")));
    B.VerifyExit = V.ExitCode;
    B.Verdict = Json::parse(V.Output, nullptr, false);
    std::cout << "verdict " << Name << ": " << V.Output << "\n";
    return true;
  }
  static std::string Quote(const std::string &Word) { return qemu_boot::Quote(Word); }

  static void SetUpTestSuite() {
    fs::remove_all(Out());
    fs::create_directories(Out() / "tpm");
    fs::create_directories(Out() / "ca");
    // swtpm's own CA for the EK certificate, kept here rather than in the machine's.
    std::ofstream(Out() / "localca.conf")
        << "statedir = " << P("ca") << "\nsigningkey = " << P("ca") << "/signkey.pem\nissuercert = " << P("ca")
        << "/issuercert.pem\ncertserial = " << P("ca") << "/certserial\n";
    std::ofstream(Out() / "setup.conf") << "create_certs_tool = /usr/bin/swtpm_localca\ncreate_certs_tool_config = "
                                        << P("localca.conf")
                                        << "\ncreate_certs_tool_options = /etc/swtpm-localca.options\n";
    const std::string Make = Quote(std::string(PROJECT_SOURCE_DIR) + "/tests/edk2/make-firmware.sh") + " --build " +
                             Quote(PROJECT_BUILD_DIR) + " --edk2 " + Quote((kCache / "out-debug").string()) +
                             " --boot-app " + Quote(P("OVMF_CODE.fd"));
    // The GPT disk: an EFI system partition (FAT) with the boot application where BDS looks on a disk.
    const std::string Esp = Quote(P("esp.img"));
    const std::string GptDisk = "truncate -s 8M " + Quote(P("gpt.img")) + " && sgdisk -o -n 1:2048:+4M -t 1:ef00 -c 1:esp " +
                                Quote(P("gpt.img")) + " && mkfs.fat -C " + Esp + " 4096 && mmd -i " + Esp +
                                " ::/EFI ::/EFI/BOOT && mcopy -i " + Esp + " " +
                                Quote(std::string(PROJECT_BUILD_DIR) + "/firmware/QemuBootApp.efi") +
                                " ::/EFI/BOOT/BOOTX64.EFI && dd if=" + Esp + " of=" + Quote(P("gpt.img")) +
                                " bs=1M seek=1 conv=notrunc status=none";
    Setup = RunCommand(GptDisk + " && truncate -s 8M " + Quote(P("second.img")) + " && " + Make +
                       " && swtpm_setup --tpm2 --tpmstate " + Quote(P("tpm")) +
                       " --create-ek-cert --create-platform-cert --overwrite --pcr-banks sha256 --config " +
                       Quote(P("setup.conf")));
    if (Setup.ExitCode != 0) return;
    const std::string Nv = Quote(CORVANE_NV), Verify = Quote(CORVANE_VERIFY), Tcti = " --tcti \"$TPM2TOOLS_TCTI\"";
    // The factory: define, enrol, the credential round (the verifier's halves need no TPM).
    const std::string Factory = Nv + " define" + Tcti + " && " + Nv + " attest enrol" + Tcti + " --ak-public " +
                                Quote(P("ak.pub")) + " --ek-public " + Quote(P("ek.pub")) + " --ek-cert " +
                                Quote(P("ek.der")) + " && " + Verify + " challenge --ek-public " + Quote(P("ek.pub")) +
                                " --ak " + Quote(P("ak.pub")) + " --out " + Quote(P("challenge")) + " --secret-out " +
                                Quote(P("secret")) + " && " + Nv + " attest activate" + Tcti + " --challenge " +
                                Quote(P("challenge")) + " --secret-out " + Quote(P("answer"));
    Boots[0] = RunBoot("1-first", Factory, kSasDisks);
    StopTpm(Boots[0]);  // the first boot is not quoted
    WriteBytes(Out() / "first-boot.log", Boots[0].Log);
    Boots[1] = RunBoot("2-golden", Nv + " capture" + Tcti + " --after-reset --event-log " + Quote(P("first-boot.log")),
                       kSasDisks);
    Quoted[1] = Quote("golden", Boots[1], "00");
    Boots[2] = RunBoot("3-clean", "true", kSasDisks);
    Quoted[2] = Quote("clean", Boots[2], "0123456789abcdef");
    std::vector<SasDisk> Swapped = kSasDisks;
    Swapped[1].Serial = "SAS-B0005";
    Boots[3] = RunBoot("4-swapped", "true", Swapped);
    Quoted[3] = Quote("swapped", Boots[3], "0a0b0c0d");
    WriteBytes(Out() / "swapped-boot.log", Boots[3].Log);
    // Root with the CMOS copy: the reference rewritten (the fresh swtpm's platform authorization is empty).
    Boots[4] = RunBoot(
        "5-silenced",
        Nv + " accept" + Tcti + " --after-reset --auth-file /dev/null --event-log " + Quote(P("swapped-boot.log")),
        Swapped);
    Quoted[4] = Quote("silenced", Boots[4], "1e1f");
    // The second disk in the boot order too, the factory's disks: only the boot order differs from the golden boot.
    Boots[5] = RunBoot("6-bootorder", "true", kSasDisks, true);
    Quoted[5] = Quote("bootorder", Boots[5], "5c5d");
    // A partition added to the GPT disk, the factory's disks: only the GPT differs from the golden boot.
    Boots[6] = RunBoot("7-gpt", "sgdisk -n 2:12288:+1M -t 2:8300 -c 2:added " + Quote(P("gpt.img")), kSasDisks);
    Quoted[6] = Quote("gpt", Boots[6], "6a6b");
  }

  static std::string StatusOf(const Json &V, const std::string &Item) {
    for (const Json &Row : V["items"]) {
      if (Row["item"] == Item) return Row["status"];
    }
    return "";
  }

  // A boot that differs from the golden one in Changed alone: its verdict
  // names that item changed and every other item the same.
  static void ExpectOnlyChanged(const Boot &Run, const char *Changed) {
    EXPECT_TRUE(Run.AppStarted);
    EXPECT_TRUE(Run.LogComplete);
    const Json &V = Run.Verdict;
    EXPECT_EQ(V["verdict"], "changed") << V.dump(2);
    EXPECT_EQ(Run.VerifyExit, 1);
    for (const char *Item : {"SecureBoot", "PK", "KEK", "db", "dbx", "BootOrder", "GPT", "inventory"})
      EXPECT_EQ(StatusOf(V, Item), std::string(Item) == Changed ? "changed" : "same") << Item;
    EXPECT_TRUE(V["slot_changes"].empty()) << V.dump(2);
  }

  static inline CommandResult Setup;
  static inline Boot Boots[7];
  static inline bool Quoted[7] = {};
};

TEST_F(AttestationProof, TheAkIsEnrolledBesideTheCertifiedEk) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_EQ(Boots[0].ExitCode, 0) << Boots[0].Script;
  std::ofstream(Out() / "ca.pem") << ReadText(Out() / "ca" / "issuercert.pem")
                                  << ReadText(Out() / "ca" / "swtpm-localca-rootca-cert.pem");
  const CommandResult R = RunCommand(std::string(CORVANE_VERIFY) + " enrol --secret " + Quote(P("secret")) +
                                     " --answer " + Quote(P("answer")) + " --ek-public " + Quote(P("ek.pub")) +
                                     " --ek-cert " + Quote(P("ek.der")) + " --ca " + Quote(P("ca.pem")));
  EXPECT_EQ(R.ExitCode, 0) << R.Output;
}

TEST_F(AttestationProof, CleanBootIsUnchangedInEveryItemTheFirmwareMeasured) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_TRUE(Quoted[1] && Quoted[2]) << Boots[2].Script;
  const Json &V = Boots[2].Verdict;
  // Both boots ended in the application BDS booted from the GPT disk, with the whole log dumped.
  for (int I : {1, 2}) {
    EXPECT_TRUE(Boots[I].AppStarted) << I;
    EXPECT_TRUE(Boots[I].LogComplete) << I;
  }
  // The stock measured boot's items (PCR 7, the boot order in PCR 1, the GPT in PCR 5) and Corvane's
  // inventory are all proven the same.
  for (const char *Item : {"SecureBoot", "PK", "KEK", "db", "dbx", "BootOrder", "GPT", "inventory"})
    EXPECT_EQ(StatusOf(V, Item), "same") << Item;
  EXPECT_EQ(V["verdict"], "unchanged") << V.dump(2);
  EXPECT_TRUE(V["not_proven"].empty()) << V.dump(2);
  EXPECT_EQ(Boots[2].VerifyExit, 0);
  EXPECT_TRUE(V["run_reports"].empty());
  EXPECT_TRUE(V["slot_changes"].empty());
  // tpm2_checkquote accepts the quote part as it stands.
  const attest::Evidence E = attest::DecodeEvidence(ReadBytes(Out() / "clean.evidence"));
  WriteBytes(Out() / "quote.msg", attest::Tpm2bPayload(E.QuoteAttest, "quote"));
  WriteBytes(Out() / "quote.sig", E.QuoteSignature);
  const CommandResult Check = RunCommand("tpm2_checkquote -u " + Quote(P("ak.pub")) + " -m " + Quote(P("quote.msg")) +
                                         " -s " + Quote(P("quote.sig")) + " -g sha256 -q 0123456789abcdef");
  EXPECT_EQ(Check.ExitCode, 0) << Check.Output;
}

TEST_F(AttestationProof, TheQuoteIsOfTheBootsLiveTpm) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_TRUE(Quoted[2]) << Boots[2].Script;
  // The clean boot's TPM, one extend after the firmware's: the verifier refuses its quote against the log.
  ASSERT_TRUE(fs::exists(Out() / "clean-extended.evidence"));
  const CommandResult V = RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote(P("clean-extended.evidence")) +
                                     " --ak " + Quote(P("ak.pub")) + " --nonce 5a5a --golden " +
                                     Quote(P("golden.evidence")));
  const Json Verdict = Json::parse(V.Output, nullptr, false);
  EXPECT_EQ(V.ExitCode, 2) << V.Output;
  EXPECT_EQ(Verdict["verdict"], "refused") << V.Output;
  EXPECT_EQ(Verdict["refused"]["check"], "pcr digest") << V.Output;
}

TEST_F(AttestationProof, SwappedDiskIsNamedAsTheBootReportedIt) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_TRUE(Quoted[3]) << Boots[3].Script;
  const Json &V = Boots[3].Verdict;
  EXPECT_EQ(V["verdict"], "changed");
  EXPECT_EQ(Boots[3].VerifyExit, 1);
  EXPECT_EQ(StatusOf(V, "inventory"), "changed");
  for (const char *Item : {"SecureBoot", "PK", "KEK", "db", "dbx", "BootOrder", "GPT"})
    EXPECT_EQ(StatusOf(V, Item), "same") << Item;
  ASSERT_EQ(V["slot_changes"].size(), 1u) << V.dump(2);
  EXPECT_EQ(V["slot_changes"][0]["change"], "replaced");
  EXPECT_EQ(V["slot_changes"][0]["serial"], "SAS-B0005");
  EXPECT_EQ(V["slot_changes"][0]["reported_by_run"], true);
  // What the verdict says the boot reported is what reached the BMC.
  EXPECT_FALSE(LogMessages(Boots[3].Bmc).empty());
  EXPECT_EQ(V["run_reports"].size(), LogMessages(Boots[3].Bmc).size());
}

TEST_F(AttestationProof, AgainstTheFactorysReferenceTheSameItemsAreProven) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_TRUE(Quoted[1] && Quoted[2] && Quoted[4]);
  // The reference and slot list capture wrote, as the golden evidence certifies them.
  const Bytes Golden = ReadBytes(Out() / "golden.evidence");
  ASSERT_TRUE(attest_fixture::WriteCertifiedRecord(Golden, kReferenceIndex, Out() / "reference.bin"));
  ASSERT_TRUE(attest_fixture::WriteCertifiedRecord(Golden, kSlotListIndex, Out() / "slots.bin"));
  for (auto [Name, Nonce, Inventory] :
       {std::tuple{"clean", "0123456789abcdef", "same"}, std::tuple{"silenced", "1e1f", "changed"}}) {
    SCOPED_TRACE(Name);
    const CommandResult R =
        RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote(P(std::string(Name) + ".evidence")) + " --ak " +
                   Quote(P("ak.pub")) + " --nonce " + Nonce + " --reference " + Quote(P("reference.bin")) +
                   " --slots " + Quote(P("slots.bin")));
    const Json V = Json::parse(R.Output, nullptr, false);
    std::cout << "verdict by the reference, " << Name << ": " << R.Output << "\n";
    EXPECT_EQ(R.ExitCode, 1);
    // The run's digest of each variable is of its value, as the platform's event carries it.
    for (const char *Item : {"SecureBoot", "PK", "KEK", "db", "dbx"}) EXPECT_EQ(StatusOf(V, Item), "same") << Item;
    EXPECT_EQ(StatusOf(V, "inventory"), Inventory);
    // The GPT is measured now, but the reference's GPT digest is of the run's own reading: not comparable.
    EXPECT_EQ(StatusOf(V, "GPT"), "not proven");
  }
}

TEST_F(AttestationProof, SilencedBootReportsNothingAndTheVerdictStillNamesTheSwap) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_TRUE(Quoted[4]) << Boots[4].Script;
  EXPECT_TRUE(LogMessages(Boots[4].Bmc).empty());
  const Json &V = Boots[4].Verdict;
  EXPECT_EQ(V["verdict"], "changed");
  EXPECT_EQ(StatusOf(V, "inventory"), "changed");
  EXPECT_TRUE(V["run_reports"].empty());
  ASSERT_EQ(V["slot_changes"].size(), 1u) << V.dump(2);
  EXPECT_EQ(V["slot_changes"][0]["reported_by_run"], false);
}

TEST_F(AttestationProof, AnotherBootOrderIsNamedAsAChangedBootOrder) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_TRUE(Quoted[1] && Quoted[5]) << Boots[5].Script;
  ExpectOnlyChanged(Boots[5], "BootOrder");
}

TEST_F(AttestationProof, AddedPartitionIsNamedAsAChangedGpt) {
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  ASSERT_TRUE(Quoted[1] && Quoted[6]) << Boots[6].Script;
  ExpectOnlyChanged(Boots[6], "GPT");
}

}  // namespace

int main(int Argc, char **Argv) {
  return RunEdk2Tests(Argc, Argv,
                      {"qemu-system-x86_64", "swtpm", "swtpm_setup", "swtpm_ioctl", "tpm2_checkquote", "tpm2_pcrextend",
                       "tpm2_nvread", "sgdisk", "mkfs.fat", "mmd", "mcopy", "python3"},
                      "--target DEBUG");
}
