// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU proof's boots and checks, on OVMF built from EDK II's own sources
// with Corvane and Dravik compiled and placed by EDK II's build through
// CorvanePkg (edk2/build-ovmf.sh). The proof itself is the QEMU proof's,
// compiled here a second time: its make-firmware step is this directory's
// make-firmware.sh, which adds only the test-only platform and check drivers
// to the EDK II image, and its output tree is this test's own.
//
// What is added: the EDK II image holds both drivers, built by EDK II (not the
// project's own PE images), each with the dependency expression of its INF,
// and the boot shows the core dispatching Dravik and then Corvane from that
// volume.
#define main QemuProofMain
#include "MetricRunProofTest.cpp"
#undef main

namespace {

// One DXE dependency expression in readable form: "PUSH guid", "AND",
// "BEFORE guid", "AFTER guid", "END", and "?" for anything else.
std::vector<std::string> DecodeDepex(const Bytes &Depex) {
  auto GuidAt = [&](size_t At) {
    char Text[40];
    std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%s-%s", unsigned(Le(Depex, At, 4)), unsigned(Le(Depex, At + 4, 2)),
                  unsigned(Le(Depex, At + 6, 2)), HexBytes(Bytes(Depex.begin() + At + 8, Depex.begin() + At + 10)).c_str(),
                  HexBytes(Bytes(Depex.begin() + At + 10, Depex.begin() + At + 16)).c_str());
    std::string Guid = Text;
    for (char &C : Guid) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Guid;
  };
  std::vector<std::string> Ops;
  for (size_t At = 0; At < Depex.size();) {
    const uint8_t Op = Depex[At];
    if ((Op == 0x00 || Op == 0x01 || Op == 0x02) && At + 17 <= Depex.size()) {
      Ops.push_back(std::string(Op == 0x00 ? "BEFORE " : Op == 0x01 ? "AFTER " : "PUSH ") + GuidAt(At + 1));
      At += 17;
    } else {
      Ops.push_back(Op == 0x03 ? "AND" : Op == 0x08 ? "END" : "?");
      ++At;
    }
  }
  return Ops;
}

// The dependency section of a file of an image, read back with fwvol: the
// FFS file's first section (4-byte header), as EDK II's GenFds puts it.
std::vector<std::string> FileDepex(const fs::path &Image, const char *Name, const fs::path &Work) {
  const fs::path Ffs = Work / (std::string(Name) + ".ffs");
  const CommandResult Extract = RunCommand(Quote(FWVOL_TOOL) + " extract " + Quote(Image.string()) + " --guid " +
                                           DerivedFileGuid(Name) + " --ffs -o " + Quote(Ffs.string()));
  const Bytes File = ReadBytes(Ffs);
  if (Extract.ExitCode != 0 || File.size() < 28 || File[24 + 3] != 0x13) return {"no dependency section"};
  const size_t Size = Le(File, 24, 3);
  if (Size < 4 || 24 + Size > File.size()) return {"bad dependency section"};
  return DecodeDepex(Bytes(File.begin() + 28, File.begin() + 24 + Size));
}

const fs::path kEdk2Out = fs::path(EDK2_CACHE) / "out";

TEST_F(MetricRunProof, Edk2BuildPutsBothDriversInItsVolumeWithTheDependenciesOfTheirInfs) {
  std::string Upper = DerivedFileGuid("Corvane");
  for (char &C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  // Corvane waits for all five protocols: five PUSHes joined by four ANDs,
  // in whichever postfix order the build writes them.
  std::vector<std::string> Pushed;
  std::vector<std::string> Operators;
  for (const std::string &Op : FileDepex(kEdk2Out / "OVMF_CODE.fd", "Corvane", Out()))
    (Op.rfind("PUSH ", 0) == 0 ? Pushed : Operators).push_back(Op);
  std::sort(Pushed.begin(), Pushed.end());
  EXPECT_EQ(Pushed, (std::vector<std::string>{
                        "PUSH 11B34006-D85B-4D0A-A290-D5A571310EF7",    // PCD protocol
                        "PUSH 1E5668E2-8481-11D4-BCF1-0080C73C8881",    // Variable arch
                        "PUSH 26BACCB2-6F42-11D4-BCE7-0080C73C8881",    // Metronome arch
                        "PUSH 607F766C-7455-42BE-930B-E4D76DB2720F",    // TCG2
                        "PUSH BB6CBEFF-E072-40D2-A6EB-BAB75BDE87E7"}));  // TpmPolicyProtocol
  EXPECT_EQ(Operators, (std::vector<std::string>{"AND", "AND", "AND", "AND", "END"}));
  EXPECT_EQ(FileDepex(kEdk2Out / "OVMF_CODE.fd", "Dravik", Out()), (std::vector<std::string>{"BEFORE " + Upper, "END"}));
  EXPECT_EQ(FileDepex(kEdk2Out / "OVMF_CODE-corvane-first.fd", "Dravik", Out()),
            (std::vector<std::string>{"AFTER " + Upper, "END"}));
  // The images are EDK II's compile of the sources, not the project's own.
  for (const char *Name : {"Corvane", "Dravik"}) {
    const fs::path Efi = Out() / (std::string(Name) + "-edk2.efi");
    const CommandResult Extract = RunCommand(Quote(FWVOL_TOOL) + " extract " + Quote((kEdk2Out / "OVMF_CODE.fd").string()) +
                                             " --name " + Name + " -o " + Quote(Efi.string()));
    ASSERT_EQ(Extract.ExitCode, 0) << Extract.Output;
    const Bytes Image = ReadBytes(Efi);
    ASSERT_GT(Image.size(), 0x40u);
    EXPECT_EQ(Image[0], 'M');
    EXPECT_NE(Image, ReadBytes(fs::path(PROJECT_BUILD_DIR) / "firmware" / (std::string(Name) + ".efi"))) << Name;
  }
}

// The gate PCD is in the platform's PCD database with the DSC's value and a
// token number of the build's choosing (docs/edk2.md: why it is not 39 in
// OVMF, where the test platform still answers token 39).
TEST_F(MetricRunProof, Edk2BuildNumbersTheGatePcdAndGivesItTheDscValue) {
  const std::string Database = ReadText(fs::path(EDK2_CACHE) / "src/edk2-2022.11/Build/OvmfX64/RELEASE_GCC5/X64" /
                                        "MdeModulePkg/Universal/PCD/Dxe/Pcd/DEBUG/AutoGen.c");
  EXPECT_NE(Database.find("{ 11U }, /*  PcdCorvaneRunGate_96b30275_4eda_470c_b34c_9d96e5072d6c[1] */"),
            std::string::npos);
  const std::string Tokens = ReadText(kEdk2Out / "pcd-tokens.txt");
  EXPECT_NE(Tokens.find(" PcdCorvaneRunGate\n"), std::string::npos) << Tokens;
}

TEST_F(MetricRunProof, Edk2CoreDispatchesDravikThenCorvaneFromItsVolume) {
  // The first boot's order, and the fifth's, built with Dravik after Corvane.
  for (const int Index : {0, 4}) {
    const Boot &Run = Boots[Index];
    const size_t Dravik = Run.Debug.find(QEMU_PLATFORM_TAG "load file=" + DerivedFileGuid("Dravik") + "\n");
    const size_t Corvane = Run.Debug.find(QEMU_PLATFORM_TAG "load file=" + DerivedFileGuid("Corvane") + "\n");
    ASSERT_NE(Dravik, std::string::npos) << Run.Debug;
    ASSERT_NE(Corvane, std::string::npos) << Run.Debug;
    EXPECT_EQ(Dravik < Corvane, Index == 0) << Index;
    // Each entry ran right after its load: Dravik's first pass, Corvane's run.
    EXPECT_EQ(Run.Debug.find("Get SCSI Hdd information Starting...\n", Dravik), Run.Debug.find('\n', Dravik) + 1);
    EXPECT_NE(Run.Debug.find("[QEL_OEM]OemTpm2NvFunction Start\r\n", Corvane), std::string::npos);
    // The check driver finds both among the images loaded from a firmware volume.
    for (const char *Name : {"Dravik", "Corvane"})
      EXPECT_NE(Run.Debug.find(QEMU_CHECK_TAG "loaded-image file=" + DerivedFileGuid(Name) + "\n"), std::string::npos)
          << Name;
  }
}

}  // namespace

// Builds OVMF first (reusing what an earlier run kept), then runs the proof;
// skipped before the build when the boots could not run anyway.
int main(int Argc, char **Argv) {
  const std::string Missing = MissingPrerequisite(
      {"qemu-system-x86_64", "swtpm", "swtpm_ioctl", "tpm2_nvdefine", "tpm2_nvread", "tpm2_eventlog", "sgdisk"});
  if (!Missing.empty()) {
    std::printf("SKIP: %s; install qemu-system-x86, ovmf, swtpm, tpm2-tools and gdisk (scripts/deps.sh test)\n",
                Missing.c_str());
    return kSkipped;
  }
  const CommandResult Build = RunCommand(Quote(std::string(PROJECT_SOURCE_DIR) + "/edk2/build-ovmf.sh") + " --cache " +
                                         Quote(EDK2_CACHE));
  std::cout << Build.Output;
  if (Build.ExitCode == kSkipped) return kSkipped;
  if (Build.ExitCode != 0) {
    std::printf("edk2/build-ovmf.sh failed with status %d\n", Build.ExitCode);
    return 1;
  }
  return QemuProofMain(Argc, Argv);
}
