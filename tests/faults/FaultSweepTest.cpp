// Systematic fault injection over a whole boot of the example server: Dravik,
// then Corvane, loaded from their modules. A clean boot is recorded first
// (every platform call by name, every TPM command); then, for every k up to
// that boot's call count, the same boot runs again with the k-th platform
// call failed. Every boot must end without a crash, pool misuse or TPL
// misuse, with nothing allocated and not handed on left behind, and with
// the failure handled as that step prescribes (status, log lines, what
// still happens). The example server is set up so that every step runs:
// three SAS disks behind a RAID controller, a SATA disk, a GPT disk, a
// reference record that differs in two metrics (so a report goes to the
// BMC and the slots are compared) and a slot list that differs in one disk
// (so the slot comparison reports it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Emulator/DevicePathBuilder.h"
#include "Emulator/DiskInfoDevice.h"
#include "Emulator/PciFunction.h"
#include "HddInfoProtocol.h"
#include "Library/DebugLib.h"
#include "ServerFixture.h"
#include "valgrind/memcheck.h"

namespace {

using server::Bytes;

constexpr uint32_t kNvRead = 0x14E;
constexpr uint32_t kNvWrite = 0x137;
constexpr uint32_t kGetRandom = 0x17B;
constexpr uint32_t kChangeAuth = 0x129;

// A packed field read by value (no reference to a misaligned member).
template <typename T> T Val(T Value) { return Value; }

uint32_t Be32(const Bytes &B, size_t At) {
  return B.size() < At + 4 ? 0 : uint32_t(B[At]) << 24 | uint32_t(B[At + 1]) << 16 | uint32_t(B[At + 2]) << 8 | B[At + 3];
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
  size_t PcrExtends = 0;
  Bytes Cmos;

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

  // One boot, with the K-th platform call failed (none for K = 0).
  BootRecord Boot(uint64_t K, uint64_t *DravikCalls = nullptr) {
    emu::Platform &P = Server.PowerOn();
    AddSataDisk(P);
    if (K != 0) P.FailCallNumber(K);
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
    for (const std::string &Name : R.Trace) R.PcrExtends += Name == "Tcg2.HashLogExtendEvent";
    R.Cmos = Server.CmosPlatformAuth();
    ExpectDefinedOutput(P);
    return R;
  }

  void Run();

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
  // The authorization change comes after every NV command of the run.
  bool Changed = false;
  for (const emu::TpmExchange &E : R.Tpm) {
    const uint32_t Code = Be32(E.Command, 6);
    if (Code == kChangeAuth) Changed = true;
    if (Changed) EXPECT_TRUE(Code != kNvRead && Code != kNvWrite) << "NV command after the authorization change";
  }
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
    const Bytes &Command = Clean.Tpm.at(Submission).Command;
    char Label[64];
    switch (Be32(Command, 6)) {
      case kNvRead: std::snprintf(Label, sizeof Label, "NV_Read %08X", Be32(Command, 14)); break;
      case kNvWrite: std::snprintf(Label, sizeof Label, "NV_Write %08X", Be32(Command, 14)); break;
      case kGetRandom: std::snprintf(Label, sizeof Label, "GetRandom"); break;
      case kChangeAuth: std::snprintf(Label, sizeof Label, "HierarchyChangeAuth"); break;
      default: std::snprintf(Label, sizeof Label, "TPM command %X", Be32(Command, 6)); break;
    }
    return Image + " " + Label;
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
    // The reference cannot be read: nothing of it is logged, and every
    // metric is reported (the current digests are all set).
    {"Corvane NV_Read 01800107",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_FALSE(F.Logged("SecureBootHash:\n"));
       EXPECT_EQ(C.Corvane, F.Corvane);
       EXPECT_EQ(1u, F.Commands(kNvWrite, 0x01800110));
       EXPECT_GT(F.BmcRequests, C.BmcRequests) << "all seven metrics reported, not only the two that differ";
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
    // The current record cannot be written: both lines, and the run's
    // result is the write's status.
    {"Corvane NV_Write 01800110",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_TRUE(F.LoggedAt(DEBUG_INFO, "TpmNv4 Tpm2NvWrite Device Error\n"));
       EXPECT_TRUE(F.LoggedAt(DEBUG_ERROR, "TpmNv4 Tpm2NvWrite Status:Device Error\r\n"));
       EXPECT_EQ(EFI_DEVICE_ERROR, F.Corvane);
       EXPECT_EQ(C.BmcRequests, F.BmcRequests) << "the comparison still runs";
     }},
    // The slot list cannot be read: no slot comparison, no slot report.
    {"Corvane NV_Read 01800108",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_FALSE(F.LoggedPrefix("OemTpmNv2.Count="));
       EXPECT_LT(F.BmcRequests, C.BmcRequests);
       EXPECT_EQ(C.Corvane, F.Corvane);
     }},
    // No random bytes: not looked at; the CMOS copy and the change still run.
    {"Corvane GetRandom",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(16u, F.Cmos.size());
       EXPECT_EQ(1u, F.Commands(kChangeAuth));
       EXPECT_EQ(C.Corvane, F.Corvane);
     }},
    // The change itself fails: not looked at; CMOS already holds the bytes.
    {"Corvane HierarchyChangeAuth",
     [](const BootRecord &F, const BootRecord &C) {
       EXPECT_EQ(16u, F.Cmos.size());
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
  // Every rule met its step: a rule that never runs checks nothing.
  for (const Rule &R : kRules) EXPECT_EQ(1u, Met.count(R.Step)) << "no call of step " << R.Step;
  std::printf("fault sweep: %zu platform calls of one boot, %zu failures injected, %zu with step rules\n",
              static_cast<size_t>(Calls), Injected, Met.size());
  ::testing::Test::RecordProperty("InjectedFailures", static_cast<int>(Injected));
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
