// SPDX-License-Identifier: BSD-2-Clause-Patent
// Systematic fault injection over a whole boot of the example server: Dravik,
// then Corvane, loaded from their modules. A clean boot is recorded first
// (every platform call by name, every TPM command); then, for every k up to
// that boot's call count, the same boot runs again with the k-th platform
// call failed. Every boot must end without a crash, pool misuse or TPL
// misuse, with nothing allocated and not handed on left behind, and with
// the failure handled as that step prescribes (status, log lines, what
// still happens). Then each TPM command of the clean boot is answered, in
// turn, with an error code or a damaged response (cut, lost, too large,
// claiming too much), and the boot is held to the same rules: an answer
// the drivers must refuse counts as that command's failure, one they may
// take leads to the clean boot's outcome. The example server is set up so
// that every step runs: three SAS disks behind a RAID controller, a SATA
// disk, a GPT disk, a reference record that differs in two metrics (so a
// report goes to the BMC and the slots are compared) and a slot list that
// differs in one disk (so the slot comparison reports it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Emulator/DevicePathBuilder.h"
#include "Emulator/DiskInfoDevice.h"
#include "Emulator/PciFunction.h"
#include "HddInfoProtocol.h"
#include "Library/DebugLib.h"
#include "Corvane/RunNvIndices.h"
#include "ServerFixture.h"
#include "valgrind/memcheck.h"

namespace {

using server::Bytes;

constexpr uint32_t kNvRead = 0x14E;
constexpr uint32_t kNvReadPublic = 0x169;
constexpr uint32_t kNvWrite = 0x137;
constexpr uint32_t kGetRandom = 0x17B;
constexpr uint32_t kChangeAuth = 0x129;
constexpr uint32_t kHierarchyControl = 0x121;
constexpr uint32_t kPlatform = 0x4000000C;

// A packed field read by value (no reference to a misaligned member).
template <typename T> T Val(T Value) { return Value; }

uint32_t Be32(const Bytes &B, size_t At) {
  return B.size() < At + 4 ? 0 : uint32_t(B[At]) << 24 | uint32_t(B[At + 1]) << 16 | uint32_t(B[At + 2]) << 8 | B[At + 3];
}
uint16_t Be16(const Bytes &B, size_t At) { return B.size() < At + 2 ? 0 : uint16_t(B[At] << 8 | B[At + 1]); }

// The "%r" name of the statuses a failed NV write can return.
std::string StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_DEVICE_ERROR: return "Device Error";
    case EFI_BUFFER_TOO_SMALL: return "Buffer Too Small";
    case EFI_INVALID_PARAMETER: return "Invalid Parameter";
    case EFI_OUT_OF_RESOURCES: return "Out of Resources";
    default: return "status " + std::to_string(Status);
  }
}

// What a TPM answer can go wrong by.
enum class TpmFault {
  ErrorCode,       // TPM_RC_FAILURE, the command not run
  AuthFailure,     // TPM_RC_AUTH_FAIL of the session, the command not run
  Lost,            // run, but no answer arrives
  HeaderCut,       // run, answer cut to 8 bytes (its size field says so)
  ClaimsTooMuch,   // run, answer whole but its size field one above the caller's capacity
  TooLarge,        // run, answer padded past the caller's capacity
  ParametersCut,   // run, answer cut halfway through its parameters
};

struct TpmFaultCase {
  TpmFault Kind;
  const char *Name;
};

constexpr TpmFaultCase kTpmFaults[] = {
    {TpmFault::ErrorCode, "error code 0x101"}, {TpmFault::AuthFailure, "error code 0x98E"},
    {TpmFault::Lost, "answer lost"},           {TpmFault::HeaderCut, "header cut"},
    {TpmFault::ClaimsTooMuch, "size claims too much"}, {TpmFault::TooLarge, "answer too large"},
    {TpmFault::ParametersCut, "parameters cut"},
};

// One damaged answer: to the Command-th TPM command of the boot (from 0),
// whose caller offers Capacity bytes.
struct TpmInjection {
  size_t Command;
  TpmFault Kind;
  uint32_t Capacity;
};

Bytes WithSizeField(Bytes Response, uint32_t Size) {
  if (Response.size() >= 6) {
    for (int I = 0; I < 4; ++I) Response[2 + I] = static_cast<uint8_t>(Size >> (24 - 8 * I));
  }
  return Response;
}

// The answer a damaged TPM gives; the TPM runs the command unless the fault
// is an error code.
Bytes DamagedAnswer(const TpmInjection &F, const Bytes &Command, emu::TpmEngine &Tpm) {
  switch (F.Kind) {
    case TpmFault::ErrorCode: return {0x80, 0x01, 0, 0, 0, 0x0A, 0, 0, 0x01, 0x01};
    case TpmFault::AuthFailure: return {0x80, 0x01, 0, 0, 0, 0x0A, 0, 0, 0x09, 0x8E};
    default: break;
  }
  Bytes R = Tpm.Process(Command);
  switch (F.Kind) {
    case TpmFault::Lost: return {};
    case TpmFault::HeaderCut: R.resize(8); return WithSizeField(R, 8);
    case TpmFault::ClaimsTooMuch: return WithSizeField(R, F.Capacity + 1);
    case TpmFault::TooLarge: R.resize(F.Capacity + 1, 0); return WithSizeField(R, F.Capacity + 1);
    case TpmFault::ParametersCut: {
      const size_t Cut = 10 + (R.size() - 10) / 2;
      R.resize(Cut);
      return WithSizeField(R, static_cast<uint32_t>(Cut));
    }
    default: return R;
  }
}

// Whether the drivers must take the fault as a failure of the command. Only
// HierarchyChangeAuth looks at the size field; a whole answer that claims
// more is taken by the others.
bool MustRefuse(TpmFault Kind, uint32_t Code) { return Kind != TpmFault::ClaimsTooMuch || Code == kChangeAuth; }

// Whether a fault applies to a command: a cut into the parameters only
// matters to the commands whose parameters are read.
bool Applies(TpmFault Kind, uint32_t Code) {
  return Kind != TpmFault::ParametersCut || Code == kNvRead || Code == kNvReadPublic || Code == kGetRandom;
}

// The response-code line each command logs at error level.
std::string ResponseCodeLine(uint32_t Code, uint32_t ResponseCode) {
  char Line[128];
  switch (Code) {
    case kNvRead: std::snprintf(Line, sizeof Line, "Tpm2NvRead - responseCode - %x\n", ResponseCode); break;
    case kNvReadPublic:
      std::snprintf(Line, sizeof Line, "Tpm2NvReadPublic - responseCode - %x\n", ResponseCode);
      break;
    case kNvWrite: std::snprintf(Line, sizeof Line, "Tpm2NvWrite - responseCode - %x\n", ResponseCode); break;
    case kGetRandom:
      std::snprintf(Line, sizeof Line, "Tpm2GetRandom TrEEProtocolInstance->SubmitCommand Response Code error! = %x \n",
                    ResponseCode);
      break;
    case kChangeAuth:
      std::snprintf(Line, sizeof Line, "HierarchyChangeAuth: Response Code error! 0x%08x\r\n", ResponseCode);
      break;
    default: return "";
  }
  return Line;
}

// What one boot left behind, taken while its platform is still up.
struct BootRecord {
  EFI_STATUS Dravik = EFI_SUCCESS;
  EFI_STATUS Corvane = EFI_SUCCESS;
  std::vector<std::string> Trace;
  std::vector<std::pair<uint64_t, std::string>> Injected;
  std::vector<emu::LogLine> Log;  // both images
  std::vector<std::string> CorvaneLog;
  std::vector<std::string> PoolErrors;
  std::vector<std::string> TplErrors;
  std::vector<emu::Allocation> Live;
  std::vector<const void *> Published;  // the disk tables behind the installed protocol
  bool ProtocolInstalled = false;
  std::vector<DiskEntry> ScsiEntries;  // the published SCSI table
  std::vector<DiskEntry> OtherEntries;  // the published SATA table
  ControllerRecord SataController{};    // record 4 of the published controller table
  std::vector<emu::TpmExchange> Tpm;
  size_t BmcRequests = 0;
  std::string LastReport;  // CredibleDesc of the boot's last report, up to its NUL
  size_t PcrExtends = 0;
  Bytes Cmos;
  // After the boot, a platform-authorized command with the empty password
  // is accepted: the hierarchy was left open.
  bool PlatformOpen = false;

  bool Logged(const std::string &Text) const {
    return std::find(CorvaneLog.begin(), CorvaneLog.end(), Text) != CorvaneLog.end();
  }
  bool LoggedAt(UINTN Level, const std::string &Text) const {
    for (const emu::LogLine &L : Log) {
      if (L.Text == Text && (L.Level & Level) != 0) return true;
    }
    return false;
  }
  bool LoggedPrefix(const std::string &Prefix) const {
    for (const std::string &L : CorvaneLog) {
      if (L.rfind(Prefix, 0) == 0) return true;
    }
    return false;
  }
  size_t Commands(uint32_t Code, uint32_t Index = 0) const {
    size_t N = 0;
    for (const emu::TpmExchange &E : Tpm) {
      if (Be32(E.Command, 6) == Code && (Index == 0 || Be32(E.Command, 14) == Index)) ++N;
    }
    return N;
  }
  std::vector<emu::TpmExchange> Exchanges(uint32_t Code) const {
    std::vector<emu::TpmExchange> Out;
    for (const emu::TpmExchange &E : Tpm) {
      if (Be32(E.Command, 6) == Code) Out.push_back(E);
    }
    return Out;
  }
  std::vector<uint32_t> CommandCodes() const {
    std::vector<uint32_t> Out;
    for (const emu::TpmExchange &E : Tpm) Out.push_back(Be32(E.Command, 6));
    return Out;
  }
};

// The example server, and the run's three records made to differ from it
// in one metric and one slot.
class FaultSweep {
 public:
  explicit FaultSweep(server::ServerConfig Config) : Server(std::move(Config)) {
    Server.ProvisionRunIndices();
    server::MetricDigests Reference = Server.ExpectedDigests();
    Reference[server::kPk][0] ^= 1;
    Reference[server::kSn][0] ^= 1;
    Server.WriteReference(server::ReferenceRecord(Reference));
    std::vector<server::SlotEntrySpec> Slots;
    for (const server::ScsiDisk &D : Server.Config().Disks) Slots.push_back({D.Adapter, D.Slot, D.Serial});
    Slots[0].Serial = "REPLACED";
    Server.WriteSlotList(server::SlotListRecord(static_cast<uint16_t>(Slots.size()), Slots));
  }

  // One boot, with the K-th platform call failed (none for K = 0) or one
  // TPM answer damaged.
  BootRecord Boot(uint64_t K, uint64_t *DravikCalls = nullptr, const TpmInjection *Fault = nullptr) {
    emu::Platform &P = Server.PowerOn();
    AddSataDisk(P);
    if (K != 0) P.FailCallNumber(K);
    if (Fault != nullptr) {
      emu::TpmEngine &Tpm = Server.Tpm();
      Server.Tcg2().SetResponseOverride(
          [&Tpm, F = *Fault, Seen = size_t(0)](const Bytes &Command) mutable -> std::optional<Bytes> {
            if (Seen++ != F.Command) return std::nullopt;
            return DamagedAnswer(F, Command, Tpm);
          });
    }
    BootRecord R;
    R.Dravik = Server.BootDravik();
    if (DravikCalls != nullptr) *DravikCalls = P.CallCount();
    R.Corvane = Server.BootCorvane();
    R.Trace = P.CallTrace();
    R.Injected = P.InjectedFailures();
    R.Log = P.Log();
    R.CorvaneLog = Server.CorvaneLog();
    R.PoolErrors = P.PoolErrors();
    R.TplErrors = P.TplErrors();
    R.Live = P.LiveAllocations();
    for (EFI_HANDLE H : P.HandlesWith(gOemGetHddInfoProtocolGuid)) {
      const auto *Hdd = static_cast<const HddInfoProtocol *>(P.FindProtocol(H, gOemGetHddInfoProtocolGuid));
      R.ProtocolInstalled = true;
      if (Hdd->ControllerTable != nullptr) R.SataController = Hdd->ControllerTable->Records[CONTROLLER_RECORD_SATA];
      if (Hdd->ScsiDiskTable != nullptr) {
        R.Published.push_back(Hdd->ScsiDiskTable);
        const DiskTable &T = *Hdd->ScsiDiskTable;
        R.ScsiEntries.assign(T.Entries, T.Entries + std::min<size_t>(T.EntryNumber, DISK_TABLE_ENTRIES));
      }
      if (Hdd->OtherDiskTable != nullptr) {
        R.Published.push_back(Hdd->OtherDiskTable);
        const DiskTable &T = *Hdd->OtherDiskTable;
        R.OtherEntries.assign(T.Entries, T.Entries + std::min<size_t>(T.EntryNumber, DISK_TABLE_ENTRIES));
      }
    }
    R.Tpm = Server.Tcg2().Traffic();
    R.BmcRequests = Server.Bmc().Requests().size();
    if (R.BmcRequests != 0) {
      const std::string Desc = server::CredibleDescOf(Server.Bmc().Requests().back());
      R.LastReport = Desc.substr(0, Desc.find('\0'));
    }
    for (const std::string &Name : R.Trace) R.PcrExtends += Name == "Tcg2.HashLogExtendEvent";
    R.Cmos = Server.CmosPlatformAuth();
    Bytes Probe;
    R.PlatformOpen = Server.ReadRecord(runindices::kMetricReferenceRecord, &Probe) == 0;
    ExpectDefinedOutput(P);
    return R;
  }

  void Run();
  void RunTpmFaults(const BootRecord &Clean, const std::map<std::string, const struct Rule *> &Rules,
                    std::set<std::string> *Met);

  // A SATA disk on the second on-board controller, beside the fixture's
  // SAS disks, so that the SATA step runs too. Set up from the host side:
  // no platform call is made or counted.
  static void AddSataDisk(emu::Platform &P) {
    emu::PciFunctionConfig Pci;
    Pci.VendorId = 0x8086;
    Pci.DeviceId = 0xA202;
    Pci.DevicePath = emu::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).End();
    P.Own(std::make_unique<emu::PciFunction>(P, std::move(Pci)));
    emu::AtaIdentifyData Identify;
    Identify.Serial("S3Z8NB0K123456").Firmware("RVT04B6Q").Model("Samsung SSD 860 EVO 1TB");
    Identify.Sectors(1953525168, true).RotationRate(1).FormFactor(3);
    P.Own(std::make_unique<emu::DiskInfoDevice>(
        P, emu::DiskInfoDevice::Sata(emu::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(2, 0xFFFF, 0).End(),
                                     Identify)));
  }

  // Under valgrind's memcheck: no byte the drivers sent out (TPM commands,
  // among them the NV writes; IPMI requests; port writes) is uninitialised.
  // The recorded copies carry the definedness of what was sent. Outside
  // valgrind these checks do nothing.
  void ExpectDefinedOutput(const emu::Platform &P) {
    if (!RUNNING_ON_VALGRIND) return;
    for (const emu::TpmExchange &E : Server.Tcg2().Traffic()) {
      EXPECT_EQ(0u, VALGRIND_CHECK_MEM_IS_DEFINED(E.Command.data(), E.Command.size())) << "TPM command";
    }
    for (const emu::IpmiRequest &Q : Server.Bmc().Requests()) {
      EXPECT_EQ(0u, VALGRIND_CHECK_MEM_IS_DEFINED(Q.Data.data(), Q.Data.size())) << "IPMI request";
    }
    for (const auto &W : P.PortWrites()) {
      EXPECT_EQ(0u, VALGRIND_CHECK_VALUE_IS_DEFINED(W.second)) << "port write";
    }
  }

 private:
  server::EmulatedServer Server;
};

// Checks every boot must pass, whatever failed. A refused FreePool leaves
// its one block where it was: that block is the only one allowed astray.
void ExpectSound(const BootRecord &R) {
  EXPECT_TRUE(R.PoolErrors.empty()) << R.PoolErrors.front();
  EXPECT_TRUE(R.TplErrors.empty()) << R.TplErrors.front();
  const size_t Allowed = (!R.Injected.empty() && R.Injected[0].second == "FreePool") ? 1 : 0;
  // Corvane hands nothing on: every block it took is back.
  // Dravik keeps only its disk tables (never freed): the published ones, or,
  // when the installation failed, tables kept for a later pass.
  std::set<const void *> Published(R.Published.begin(), R.Published.end());
  size_t DravikBlocks = 0;
  std::vector<std::string> Stray;
  for (const emu::Allocation &A : R.Live) {
    const std::string What = A.Owner + " left " + std::to_string(A.Size) + " bytes (allocation #" +
                             std::to_string(A.Sequence) + ")";
    if (A.Owner == "Corvane") {
      Stray.push_back(What);
    } else if (A.Owner == "Dravik") {
      if (A.Size != sizeof(DiskTable) || (R.ProtocolInstalled && Published.count(A.Address) == 0)) {
        Stray.push_back(What);
      } else {
        ++DravikBlocks;
      }
    }
  }
  EXPECT_LE(Stray.size(), Allowed) << Stray.front();
  EXPECT_LE(DravikBlocks, 2u);
  EXPECT_EQ(EFI_SUCCESS, R.Dravik) << "Dravik's entry always succeeds";
  // The run either stops at the gate (nothing logged), stops at a missing
  // first object, or runs to its end line.
  if (R.CorvaneLog.empty()) {
    EXPECT_EQ(EFI_SUCCESS, R.Corvane);
  } else if (R.Logged("OemTpm2NvFunction == NULL\r\n")) {
    EXPECT_EQ(EFI_NOT_FOUND, R.Corvane);
    EXPECT_FALSE(R.Logged("[QEL_OEM]OemTpm2NvFunction End\n"));
  } else {
    EXPECT_TRUE(R.Logged("[QEL_OEM]OemTpm2NvFunction End\n"));
  }
  // Once the authorization change runs, the platform hierarchy is never
  // left open under the empty password: it has the new value, or it is
  // switched off.
  if (R.Logged("Setting PhRandomization\n")) EXPECT_FALSE(R.PlatformOpen) << "platform hierarchy left open";
  // The authorization change comes after every NV command of the run.
  bool Changed = false;
  for (const emu::TpmExchange &E : R.Tpm) {
    const uint32_t Code = Be32(E.Command, 6);
    if (Code == kChangeAuth) Changed = true;
    if (Changed) {
      EXPECT_TRUE(Code != kNvRead && Code != kNvWrite && Code != kNvReadPublic)
          << "NV command after the authorization change";
    }
  }
}

// The step of one of Corvane's TPM commands, named by its command.
std::string TpmStepOf(const Bytes &Command) {
  char Label[64];
  switch (Be32(Command, 6)) {
    case kNvRead: std::snprintf(Label, sizeof Label, "NV_Read %08X", Be32(Command, 14)); break;
    case kNvReadPublic: std::snprintf(Label, sizeof Label, "NV_ReadPublic %08X", Be32(Command, 10)); break;
    case kNvWrite: std::snprintf(Label, sizeof Label, "NV_Write %08X", Be32(Command, 14)); break;
    case kGetRandom: std::snprintf(Label, sizeof Label, "GetRandom"); break;
    case kChangeAuth: std::snprintf(Label, sizeof Label, "HierarchyChangeAuth"); break;
    default: std::snprintf(Label, sizeof Label, "TPM command %X", Be32(Command, 6)); break;
  }
  return std::string("Corvane ") + Label;
}

// A step of the boot, named from the clean boot's record of call K.
std::string StepOf(const BootRecord &Clean, uint64_t DravikCalls, uint64_t K) {
  const std::string &Name = Clean.Trace[K - 1];
  const std::string Image = K <= DravikCalls ? "Dravik" : "Corvane";
  // The n-th call of this name in this image, counting from 1.
  size_t Nth = 0;
  for (uint64_t I = (Image == "Dravik" ? 1 : DravikCalls + 1); I <= K; ++I) Nth += Clean.Trace[I - 1] == Name;
  if (Name == "Tcg2.SubmitCommand") {
    size_t Submission = 0;
    for (uint64_t I = 1; I < K; ++I) Submission += Clean.Trace[I - 1] == Name;
    return TpmStepOf(Clean.Tpm.at(Submission).Command);
  }
  if (Name == "Dcmd.PassThru") {
    const size_t Total = std::count(Clean.Trace.begin(), Clean.Trace.end(), Name);
    return Image + " " + Name + (Nth == Total ? " last disk" : " earlier disk");
  }
  return Image + " " + Name + " #" + std::to_string(Nth);
}

// What each step's failure must lead to, beyond ExpectSound. Steps not named
// here are held to ExpectSound alone.
struct Rule {
  const char *Step;
  std::function<void(const BootRecord &Failed, const BootRecord &Clean)> Check;
};

const Rule kRules[] = {
    // Dravik's entry: the event cannot be made or registered. The status is
    // reported through the assertion facility; the entry still succeeds.
    {"Dravik CreateEvent #1",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_TRUE(F.LoggedAt(DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = Out of Resources)\n") ||
                   F.LoggedAt(DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = Device Error)\n"));
     }},
    {"Dravik RegisterProtocolNotify #1",
     [](const BootRecord &F, const BootRecord &) {
       bool Reported = false;
       for (const emu::LogLine &L : F.Log) Reported |= L.Text.rfind("\nASSERT_EFI_ERROR (Status = ", 0) == 0;
       EXPECT_TRUE(Reported);
     }},
    // No memory for the SCSI table: the pass stops, nothing is published,
    // and the run goes on without an inventory.
    {"Dravik AllocatePool #1",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_FALSE(F.ProtocolInstalled);
       EXPECT_EQ(0u, F.PcrExtends);
       EXPECT_TRUE(F.Logged("[QEL_OEM]OemTpm2NvFunction End\n"));
     }},
    // The protocol cannot be installed: the run finds no inventory (its
    // locate status is the collection's) and measures nothing into PCR 6.
    {"Dravik InstallProtocolInterface #1",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_FALSE(F.ProtocolInstalled);
       EXPECT_EQ(0u, F.PcrExtends);
       EXPECT_TRUE(F.LoggedPrefix("Locate gOemGetHddInfoProtocolGuid "));
     }},
    // The first disk's standard INQUIRY fails: that pair is dropped.
    {"Dravik ScsiPassThru.PassThru #1",
     [](const BootRecord &F, const BootRecord &C) { EXPECT_EQ(C.ScsiEntries.size() - 1, F.ScsiEntries.size()); }},
    // Its supported-pages VPD read fails: the entry is still recorded.
    {"Dravik ScsiPassThru.PassThru #2",
     [](const BootRecord &F, const BootRecord &C) { EXPECT_EQ(C.ScsiEntries.size(), F.ScsiEntries.size()); }},
    // Its capacity read fails: recorded with RawCapacity 0.
    {"Dravik ScsiPassThru.PassThru #3",
     [](const BootRecord &F, const BootRecord &C) {
       ASSERT_EQ(C.ScsiEntries.size(), F.ScsiEntries.size());
       EXPECT_NE(0u, Val(C.ScsiEntries[0].RawCapacity));
       EXPECT_EQ(0u, Val(F.ScsiEntries[0].RawCapacity));
     }},
    // Its block-characteristics VPD read fails: the unknown codes.
    {"Dravik ScsiPassThru.PassThru #5",
     [](const BootRecord &F, const BootRecord &C) {
       ASSERT_EQ(C.ScsiEntries.size(), F.ScsiEntries.size());
       EXPECT_EQ(0xFFFF, Val(F.ScsiEntries[0].RotationCode));
       EXPECT_EQ(0xFF, Val(F.ScsiEntries[0].FormFactorCode));
       EXPECT_EQ(Val(C.ScsiEntries[0].RawCapacity), Val(F.ScsiEntries[0].RawCapacity));
     }},
    // The SATA disk's Identify fails: recorded from the cleared buffer, with
    // empty texts, no capacity and the unknown codes.
    {"Dravik DiskInfo.Identify #1",
     [](const BootRecord &F, const BootRecord &C) {
       ASSERT_EQ(1u, C.OtherEntries.size());
       ASSERT_EQ(1u, F.OtherEntries.size());
       EXPECT_NE('\0', C.OtherEntries[0].ModelName[0]);
       EXPECT_EQ('\0', F.OtherEntries[0].ModelName[0]);
       EXPECT_EQ('\0', F.OtherEntries[0].SerialNumber[0]);
       EXPECT_EQ(0u, Val(F.OtherEntries[0].RawCapacity));
       EXPECT_EQ(0xFFFF, Val(F.OtherEntries[0].RotationCode));
       EXPECT_EQ(0xFF, Val(F.OtherEntries[0].FormFactorCode));
     }},
    // Its controller's PCI I/O cannot be found on its path: record 0.
    {"Dravik LocateDevicePath #4",
     [](const BootRecord &F, const BootRecord &C) {
       ASSERT_EQ(1u, F.OtherEntries.size());
       EXPECT_EQ(CONTROLLER_RECORD_SATA, Val(C.OtherEntries[0].ControllerIndex));
       EXPECT_EQ(CONTROLLER_RECORD_UNKNOWN, Val(F.OtherEntries[0].ControllerIndex));
     }},
    // The controller's identity cannot be read: record 4 with zero IDs.
    {"Dravik PciIo.Pci.Read #4",
     [](const BootRecord &F, const BootRecord &C) {
       ASSERT_EQ(1u, F.OtherEntries.size());
       EXPECT_EQ(CONTROLLER_RECORD_SATA, Val(F.OtherEntries[0].ControllerIndex));
       EXPECT_EQ(0x8086u, Val(C.SataController.VendorId));
       EXPECT_EQ(0u, Val(F.SataController.VendorId));
       EXPECT_EQ(0u, Val(F.SataController.DeviceId));
     }},
    // The gate cannot be read: the run returns at once, logging nothing and
    // sending nothing.
    {"Corvane LocateProtocol #1",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_TRUE(F.CorvaneLog.empty());
       EXPECT_EQ(EFI_SUCCESS, F.Corvane);
       EXPECT_TRUE(F.Tpm.empty());
       EXPECT_EQ(0u, F.BmcRequests);
     }},
    {"Corvane Pcd.GetSize #1",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_TRUE(F.CorvaneLog.empty());
       EXPECT_TRUE(F.Tpm.empty());
     }},
    {"Corvane Pcd.Get8 #1",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_TRUE(F.CorvaneLog.empty());
       EXPECT_TRUE(F.Tpm.empty());
     }},
    // The first object cannot be made (no pool, no TCG2 protocol).
    {"Corvane AllocatePool #1",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_TRUE(F.LoggedAt(DEBUG_INFO, "OemTpm2NvFunction == NULL\r\n"));
       EXPECT_EQ(EFI_NOT_FOUND, F.Corvane);
       EXPECT_TRUE(F.Tpm.empty());
       EXPECT_EQ(0u, F.BmcRequests);
       EXPECT_TRUE(F.Cmos.empty()) << "no authorization change";
     }},
    {"Corvane LocateProtocol #2",
     [](const BootRecord &F, const BootRecord &) {
       EXPECT_TRUE(F.LoggedAt(DEBUG_INFO, "OemTpm2NvFunction == NULL\r\n"));
       EXPECT_EQ(EFI_NOT_FOUND, F.Corvane);
       EXPECT_TRUE(F.Tpm.empty());
       EXPECT_TRUE(F.Cmos.empty());
     }},
    // The PCR measurement fails: logged at error level, the run goes on and
    // its result is the later NV write's.
    {"Corvane Tcg2.HashLogExtendEvent #1",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_TRUE(F.LoggedAt(DEBUG_ERROR, "Tpm2PcrWrite Device Error\n"));
       EXPECT_EQ(C.Corvane, F.Corvane);
       EXPECT_EQ(1u, F.Commands(kNvWrite, 0x01800110));
     }},
    // The reference's public area cannot be read: the reference is not read
    // and counts as unreadable, as below.
    {"Corvane NV_ReadPublic 01800107",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(0u, F.Commands(kNvRead, 0x01800107));
       EXPECT_FALSE(F.Logged("SecureBootHash:\n"));
       EXPECT_EQ(C.Corvane, F.Corvane);
       EXPECT_EQ(1u, F.Commands(kNvWrite, 0x01800110));
       EXPECT_GT(F.BmcRequests, C.BmcRequests) << "all seven metrics reported, not only the two that differ";
     }},
    // The reference cannot be read: nothing of it is logged, and every
    // metric is reported (the current digests are all set).
    {"Corvane NV_Read 01800107",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_FALSE(F.Logged("SecureBootHash:\n"));
       EXPECT_EQ(C.Corvane, F.Corvane);
       EXPECT_EQ(1u, F.Commands(kNvWrite, 0x01800110));
       EXPECT_GT(F.BmcRequests, C.BmcRequests) << "all seven metrics reported, not only the two that differ";
     }},
    // The current record's public area cannot be read: it is neither probed
    // nor computed nor written, as below.
    {"Corvane NV_ReadPublic 01800110",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(0u, F.Commands(kNvRead, 0x01800110));
       EXPECT_EQ(0u, F.Commands(kNvWrite));
       EXPECT_FALSE(F.Logged("Nv4 SnHash:\n"));
       EXPECT_GT(F.BmcRequests, C.BmcRequests);
       EXPECT_EQ(C.Corvane, F.Corvane);
       EXPECT_EQ(16u, F.Cmos.size()) << "the authorization change still runs";
     }},
    // The current record cannot be read: nothing is computed or written; the
    // comparison runs against zero digests.
    {"Corvane NV_Read 01800110",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(0u, F.Commands(kNvWrite));
       EXPECT_FALSE(F.Logged("Nv4 SnHash:\n"));
       EXPECT_GT(F.BmcRequests, C.BmcRequests);
       EXPECT_EQ(16u, F.Cmos.size()) << "the authorization change still runs";
     }},
    // The current record cannot be written: both lines with the write's
    // status, which is the run's result.
    {"Corvane NV_Write 01800110",
     [](const BootRecord &F, const BootRecord &C) {
       ASSERT_TRUE(EFI_ERROR(F.Corvane));
       const std::string Name = StatusName(F.Corvane);
       EXPECT_TRUE(F.LoggedAt(DEBUG_INFO, "TpmNv4 Tpm2NvWrite " + Name + "\n"));
       EXPECT_TRUE(F.LoggedAt(DEBUG_ERROR, "TpmNv4 Tpm2NvWrite Status:" + Name + "\r\n"));
       EXPECT_EQ(C.BmcRequests, F.BmcRequests) << "the comparison still runs";
     }},
    // The slot list's public area cannot be read: the list is not read, and
    // the changed inventory is reported as such in place of the slot report.
    {"Corvane NV_ReadPublic 01800108",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(0u, F.Commands(kNvRead, 0x01800108));
       EXPECT_FALSE(F.LoggedPrefix("OemTpmNv2.Count="));
       EXPECT_EQ(C.BmcRequests, F.BmcRequests);
       EXPECT_EQ("SN Verify Fail", F.LastReport);
       EXPECT_EQ(C.Corvane, F.Corvane);
     }},
    // The slot list cannot be read: no slot comparison, and in place of the
    // slot report the changed inventory is reported as such.
    {"Corvane NV_Read 01800108",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_FALSE(F.LoggedPrefix("OemTpmNv2.Count="));
       EXPECT_EQ(C.BmcRequests, F.BmcRequests);
       EXPECT_EQ("SN Verify Fail", F.LastReport);
       EXPECT_EQ(C.Corvane, F.Corvane);
     }},
    // No random bytes from the first request: 16 are asked for again, and
    // those become the CMOS copy and the new authorization; the run's result
    // is not touched.
    {"Corvane GetRandom",
     [](const BootRecord &F, const BootRecord &C) {
       // (A failed SubmitCommand leaves no exchange behind; a damaged answer does.)
       const std::vector<emu::TpmExchange> Randoms = F.Exchanges(kGetRandom);
       ASSERT_FALSE(Randoms.empty());
       ASSERT_NE(16u, Be16(C.Exchanges(kGetRandom).at(0).Command, 10)) << "the first request is for 20 or 32";
       EXPECT_EQ(16u, Be16(Randoms.back().Command, 10)) << "the second request is for 16 bytes";
       ASSERT_EQ(16u, F.Cmos.size());
       const Bytes &Answer = Randoms.back().Response;
       ASSERT_GE(Answer.size(), 28u);
       EXPECT_EQ(Bytes(Answer.begin() + 12, Answer.begin() + 28), F.Cmos);
       const std::vector<emu::TpmExchange> Changes = F.Exchanges(kChangeAuth);
       ASSERT_EQ(1u, Changes.size());
       ASSERT_EQ(45u, Changes[0].Command.size());
       EXPECT_EQ(F.Cmos, Bytes(Changes[0].Command.begin() + 29, Changes[0].Command.end()));
       EXPECT_EQ(0u, F.Commands(kHierarchyControl));
       EXPECT_EQ(C.Corvane, F.Corvane);
     }},
    // The change is not confirmed: CMOS already holds the bytes, and the
    // platform hierarchy is then switched off (HierarchyControl, state NO)
    // so that it is not left open under the empty password. The run's
    // result is not touched.
    {"Corvane HierarchyChangeAuth",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(16u, F.Cmos.size());
       ASSERT_FALSE(F.Tpm.empty());
       const Bytes &Last = F.Tpm.back().Command;
       ASSERT_EQ(kHierarchyControl, Be32(Last, 6)) << "the last command switches the hierarchy off";
       EXPECT_EQ(kPlatform, Be32(Last, 10));
       ASSERT_EQ(32u, Last.size());
       EXPECT_EQ(kPlatform, Be32(Last, 27));
       EXPECT_EQ(0, Last[31]);
       EXPECT_GE(1u, F.Commands(kChangeAuth)) << "the change is not sent again";
       EXPECT_EQ(C.Corvane, F.Corvane);
     }},
    // The last disk's slot query fails: the collection reports failure, so
    // nothing is measured into PCR 6; the NV write's status is the result.
    {"Corvane Dcmd.PassThru last disk",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(0u, F.PcrExtends);
       EXPECT_EQ(C.Corvane, F.Corvane);
     }},
    // An earlier disk's query fails: overwritten by the later success.
    {"Corvane Dcmd.PassThru earlier disk",
     [](const BootRecord &F, const BootRecord &) { EXPECT_EQ(1u, F.PcrExtends); }},
    // The BMC refuses a send: the report is tried again.
    {"Corvane Ipmi.SendIpmiCommand #1",
     [](const BootRecord &F, const BootRecord &C) { EXPECT_EQ(C.BmcRequests + 1, F.BmcRequests); }},
};

void FaultSweep::Run() {
  uint64_t DravikCalls = 0;
  const BootRecord Clean = Boot(0, &DravikCalls);
  ExpectSound(Clean);
  ASSERT_EQ(EFI_SUCCESS, Clean.Corvane);
  ASSERT_TRUE(Clean.ProtocolInstalled);
  ASSERT_EQ(1u, Clean.OtherEntries.size()) << "the SATA disk is recorded in the clean boot";
  ASSERT_EQ(2u, Clean.BmcRequests) << "a metric report (PK) and a slot report in the clean boot";
  const uint64_t Calls = Clean.Trace.size();
  ASSERT_GT(Calls, DravikCalls);

  std::map<std::string, const Rule *> Rules;
  for (const Rule &R : kRules) Rules[R.Step] = &R;
  std::set<std::string> Met;
  size_t Injected = 0;
  for (uint64_t K = 1; K <= Calls; ++K) {
    const std::string Step = StepOf(Clean, DravikCalls, K);
    SCOPED_TRACE("call " + std::to_string(K) + " failed: " + Step);
    const BootRecord Failed = Boot(K);
    ASSERT_EQ(1u, Failed.Injected.size());
    EXPECT_EQ(Clean.Trace[K - 1], Failed.Injected[0].second);
    ++Injected;
    ExpectSound(Failed);
    auto Found = Rules.find(Step);
    if (Found != Rules.end()) {
      Met.insert(Step);
      Found->second->Check(Failed, Clean);
    }
  }
  RunTpmFaults(Clean, Rules, &Met);
  // Every rule met its step: a rule that never runs checks nothing.
  for (const Rule &R : kRules) EXPECT_EQ(1u, Met.count(R.Step)) << "no call of step " << R.Step;
  std::printf("fault sweep: %zu platform calls of one boot, %zu failures injected, %zu with step rules\n",
              static_cast<size_t>(Calls), Injected, Met.size());
  ::testing::Test::RecordProperty("InjectedFailures", static_cast<int>(Injected));
}

// Each TPM command of the clean boot, answered with each fault in turn.
// A refused answer is held to its step's rule, like a failed
// SubmitCommand, and logs its response code where it carries one; an
// answer that may be taken must lead to the clean boot's outcome.
void FaultSweep::RunTpmFaults(const BootRecord &Clean, const std::map<std::string, const Rule *> &Rules,
                              std::set<std::string> *Met) {
  size_t Injected = 0;
  for (size_t N = 0; N < Clean.Tpm.size(); ++N) {
    const uint32_t Code = Be32(Clean.Tpm[N].Command, 6);
    const std::string Step = TpmStepOf(Clean.Tpm[N].Command);
    for (const TpmFaultCase &Case : kTpmFaults) {
      if (!Applies(Case.Kind, Code)) continue;
      SCOPED_TRACE("TPM command " + std::to_string(N) + " (" + Step + "): " + Case.Name);
      const TpmInjection Fault{N, Case.Kind, Clean.Tpm[N].OutputCapacity};
      const BootRecord Failed = Boot(0, nullptr, &Fault);
      ++Injected;
      ExpectSound(Failed);
      ASSERT_LT(N, Failed.Tpm.size());
      EXPECT_TRUE(Failed.Tpm[N].Overridden);
      EXPECT_EQ(Step, TpmStepOf(Failed.Tpm[N].Command)) << "the same command meets the fault";
      if (!MustRefuse(Case.Kind, Code)) {
        EXPECT_EQ(Clean.CommandCodes(), Failed.CommandCodes());
        EXPECT_EQ(Clean.Corvane, Failed.Corvane);
        EXPECT_EQ(Clean.BmcRequests, Failed.BmcRequests);
        EXPECT_EQ(Clean.PcrExtends, Failed.PcrExtends);
        EXPECT_EQ(16u, Failed.Cmos.size());
        continue;
      }
      if (Case.Kind == TpmFault::ErrorCode || Case.Kind == TpmFault::AuthFailure) {
        const uint32_t ResponseCode = Case.Kind == TpmFault::ErrorCode ? 0x101 : 0x98E;
        EXPECT_TRUE(Failed.LoggedAt(DEBUG_ERROR, ResponseCodeLine(Code, ResponseCode))) << "its response code logged";
      }
      if (Code == kChangeAuth && Case.Kind == TpmFault::ClaimsTooMuch) {
        EXPECT_TRUE(Failed.LoggedAt(
            DEBUG_ERROR, "HierarchyChangeAuth: Response size too large! " + std::to_string(Fault.Capacity + 1) + "\r\n"));
      }
      auto Found = Rules.find(Step);
      ASSERT_NE(Rules.end(), Found) << "no rule for " << Step;
      Met->insert(Step);
      Found->second->Check(Failed, Clean);
    }
  }
  std::printf("fault sweep: %zu TPM commands of one boot, %zu damaged answers\n", Clean.Tpm.size(), Injected);
}

struct Machine {
  const char *Name;
  std::function<void(server::ServerConfig &)> Edit;
};

class FaultSweepOn : public ::testing::TestWithParam<Machine> {};

TEST_P(FaultSweepOn, EveryPlatformCallFailedInTurn) {
  server::ServerConfig Config = server::DefaultServer();
  GetParam().Edit(Config);
  FaultSweep(Config).Run();
}

// The example server as it is, and with a TPM policy record that asks for 32
// random bytes (its other path through the authorization change).
INSTANTIATE_TEST_SUITE_P(Machines, FaultSweepOn,
                         ::testing::Values(Machine{"Example", [](server::ServerConfig &) {}},
                                           Machine{"TpmPolicy",
                                                   [](server::ServerConfig &C) { C.TpmPolicy = {{2, 1}}; }}),
                         [](const ::testing::TestParamInfo<Machine> &Info) { return std::string(Info.param.Name); });

}  // namespace
