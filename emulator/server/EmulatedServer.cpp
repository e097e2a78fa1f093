// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "EmulatedServer.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "Emulator/DevicePathBuilder.h"
#include "Protocol/DiskInfo.h"

namespace emu::server {
namespace {

// A finished path with its end node, for a PCI function itself.
std::vector<uint8_t> PciPath(const PciAddress &A) {
  return emu::DevicePathBuilder().PciRoot(A.RootUid).Pci(A.Device, A.Function).End();
}

// The same nodes left open, so that callers can append a SATA, NVMe or USB node before ending the
// path.
emu::DevicePathBuilder PciNodes(const PciAddress &A) {
  return emu::DevicePathBuilder().PciRoot(A.RootUid).Pci(A.Device, A.Function);
}

}  // namespace

// mInputs is built from mOptions, not from the moved-from parameter, so mOptions has to be
// declared before it in the class.
EmulatedServer::EmulatedServer(Scenario S, ServerOptions Options)
    : mScenario(std::move(S)), mOptions(std::move(Options)), mInputs(mOptions.WorkDirectory) {
  if (!mOptions.StateFile.empty() && mOptions.StateWrites == emu::StateWrites::OnCommit) {
    // The TPM writes its NV there on every commit; a fresh TPM starts in a new directory.
    std::filesystem::path Parent = std::filesystem::path(mOptions.StateFile).parent_path();
    // A bare file name has an empty parent, and there is no directory to create for it.
    if (!Parent.empty()) std::filesystem::create_directories(Parent);
  }
  mTpm = std::make_unique<emu::TpmEngine>(mOptions.StateFile, mOptions.StateWrites);
  mTpm->PowerOn();
}

// Creates the directory itself, because the constructor does so only for OnCommit.
void EmulatedServer::SaveState() {
  std::filesystem::path Parent = std::filesystem::path(mOptions.StateFile).parent_path();
  if (!Parent.empty()) std::filesystem::create_directories(Parent);
  mTpm->SaveStateFile();
}

EmulatedServer::~EmulatedServer() {
  // The machine stays up after its boot, as a server runs its operating
  // system: a host tool on the state file finds the TPM as the boot left it.
  // A reader (StateWrites::OnSave) leaves the file as it was.
  if (!mOptions.StateFile.empty() && mOptions.StateWrites == emu::StateWrites::OnCommit && mTpm->PoweredOn()) {
    // An exception must not leave a destructor, as that would end the process.
    try {
      mTpm->LeaveRunning();
    } catch (const std::exception &) {
      // The NV is already in the file; only the running state is lost, as at a power cut.
    }
  }
  // The board goes first: its TCG2 device was given a reference to the TPM.
  mBoard.reset();
  mTpm.reset();
}

// The result is always exactly kCmosBankSize bytes. Without a stored section it is all zeros; a
// shorter section is filled up with zeros and a longer one is cut.
std::vector<uint8_t> EmulatedServer::KeptCmos() {
  std::vector<uint8_t> Bank(emu::Platform::kCmosBankSize, 0);
  auto Kept = mTpm->StateSections().find(emu::tpm::kCmosSection);
  if (Kept != mTpm->StateSections().end()) {
    std::copy(Kept->second.begin(), Kept->second.begin() + std::min(Kept->second.size(), Bank.size()), Bank.begin());
  }
  return Bank;
}

// Clears the pointers to board-owned devices together with the board, so none is left dangling.
// The TPM is not touched.
void EmulatedServer::DropPlatform() {
  mTcg2 = nullptr;
  mBmc = nullptr;
  mDcmd = nullptr;
  mTpmInfo = nullptr;
  mPolicy = nullptr;
  mAdapters.clear();
  mBoard.reset();
}

// May be called again at any time: the old board is dropped first, and pointers or references into
// it end there.
emu::Platform &EmulatedServer::PowerOn() {
  DropPlatform();
  // Installing the TCG2 device below resets the TPM, as a platform reset does.
  mBoard = std::make_unique<emu::Platform>();
  // CMOS is battery-backed: the bytes a previous boot left are there.
  mBoard->SetCmosBank(KeptCmos());
  BuildPlatform();
  BuildStorage();
  return *mBoard;
}

void EmulatedServer::BuildPlatform() {
  emu::Platform &P = *mBoard;
  const PlatformSpec &Spec = mScenario.Platform;
  for (const auto &[Token, Value] : Spec.Pcd8) P.SetPcd8(Token, Value);

  emu::Tcg2Options Tcg2Options;
  Tcg2Options.Present = mScenario.Tpm.Present;
  Tcg2Options.EventLogCapacity = mScenario.Tpm.EventLogCapacity;
  mTcg2 = &emu::Tcg2Device::Install(P, *mTpm, Tcg2Options);
  if (mScenario.Tpm.ManufacturerOverride) mTcg2->SetManufacturerOverride(mScenario.Tpm.ManufacturerOverride);

  if (mScenario.Bmc.Present) {
    // Own hands the device to the board; mBmc only observes it, as do the other device pointers
    // kept here.
    mBmc = &P.Own(std::make_unique<emu::Bmc>(P));
    if (mScenario.Bmc.FailFirstSends) mBmc->FailNextSends(mScenario.Bmc.FailFirstSends, mScenario.Bmc.FailStatus);
    mBmc->SetCompletionCode(mScenario.Bmc.CompletionCode);
  }
  if (Spec.TpmInfo) {
    emu::TpmInfoProtocol &Info = P.Own(std::make_unique<emu::TpmInfoProtocol>(P));
    mTpmInfo = &Info;
    Info.Info().Manufacturer = Spec.TpmInfo->Manufacturer;
    // Major version in the upper 16 bits, minor in the lower: 7 and 85 give 0x00070055.
    Info.Info().Version = static_cast<uint32_t>(Spec.TpmInfo->VersionMajor) << 16 | Spec.TpmInfo->VersionMinor;
    Info.Info().InfoByte = Spec.TpmInfo->InfoByte;
    Info.SetQueryStatus(Spec.TpmInfo->QueryStatus);
  }
  if (Spec.TpmPolicy) {
    mPolicy =
        &P.Own(std::make_unique<emu::TpmPolicy>(P, Spec.TpmPolicy->PhAuthDigestSize, Spec.TpmPolicy->PhRandomization));
  }

  // Collects pointers into mScenario, so no specification is copied. Setup and the PCR bitmap are
  // set before the scenario's general list.
  std::vector<const VariableSpec *> Variables;
  if (Spec.Setup) Variables.push_back(&*Spec.Setup);
  if (Spec.PcrBitmap) Variables.push_back(&*Spec.PcrBitmap);
  for (const VariableSpec &V : mScenario.Variables) Variables.push_back(&V);
  for (const VariableSpec *V : Variables) P.SetVariable(V->Name, V->Guid, V->Attributes, mInputs.VariableData(*V));
}

void EmulatedServer::AddDisk(const ImageSpec &Image, std::vector<uint8_t> DevicePath, EFI_HANDLE Handle) {
  if (Image.From == ImageSpec::Source::None) return;
  emu::Platform &P = *mBoard;
  emu::BlockDeviceConfig Config;
  // Read only: a boot never changes the scenario's disks.
  Config.Image = emu::DiskImage::OpenFile(mInputs.ImagePath(Image));
  Config.DevicePath = std::move(DevicePath);
  Config.BlockSize = Image.BlockSize;
  Config.ReadOnly = true;
  if (Handle != nullptr) {
    Config.Handle = Handle;
    Config.InstallDevicePath = false;
  }
  emu::BlockDevice &Disk = P.Own(std::make_unique<emu::BlockDevice>(P, std::move(Config)));
  Disk.AddPartitions();
}

void EmulatedServer::BuildStorage() {
  emu::Platform &P = *mBoard;
  const StorageSpec &Spec = mScenario.Storage;
  for (const PlainDiskSpec &D : Spec.PlainDisks) AddDisk(D.Image, D.DevicePath, nullptr);
  // Filled in scenario order, because the RAID specification names its adapter by index into this
  // list.
  std::vector<emu::ScsiAdapter *> &Adapters = mAdapters;
  for (const ScsiAdapterSpec &A : Spec.ScsiAdapters) {
    // Works on a copy: the path is replaced and the copy moved away, while the scenario must serve
    // the next power-on unchanged.
    emu::ScsiAdapterConfig Config = A.Config;
    Config.DevicePath = PciPath(A.Pci);
    emu::ScsiAdapter &Adapter = P.Own(std::make_unique<emu::ScsiAdapter>(P, std::move(Config)));
    // Plain targets come before logical drives, and the adapter enumerates them in that order.
    for (const emu::ScsiTargetConfig &T : A.Targets) Adapter.AddTarget(T);
    for (const LogicalDriveSpec &L : A.LogicalDrives) Adapter.AddLogicalDrive(L.Target);
    Adapters.push_back(&Adapter);
  }
  if (Spec.Raid) {
    // Needs the adapter loop to have finished. A negative index means no adapter handle, and an
    // index past the end makes at() throw std::out_of_range.
    EFI_HANDLE On =
        Spec.Raid->OnAdapter >= 0 ? Adapters.at(static_cast<size_t>(Spec.Raid->OnAdapter))->Handle() : nullptr;
    mDcmd = &P.Own(std::make_unique<emu::DcmdController>(P, On));
    for (const auto &[Target, Slot] : Spec.Raid->Slots) mDcmd->SetSlot(Target, Slot);
    for (const auto &[Target, Status] : Spec.Raid->Failures) mDcmd->FailTarget(Target, Status);
  }
  for (const SataControllerSpec &C : Spec.SataControllers) {
    // Without PCI I/O the controller has no function of its own, but its disks are still built
    // with paths below its address.
    if (C.PciIo) {
      emu::PciFunctionConfig Pci;
      Pci.VendorId = C.VendorId;
      Pci.DeviceId = C.DeviceId;
      Pci.DevicePath = PciPath(C.Pci);
      P.Own(std::make_unique<emu::PciFunction>(P, std::move(Pci)));
    }
    for (const SataDiskSpec &D : C.Disks) {
      std::vector<uint8_t> Path = PciNodes(C.Pci).Sata(D.Port, D.PortMultiplierPort, 0).End();
      emu::DiskInfoConfig Config = emu::DiskInfoDevice::Sata(Path, D.Identify);
      Config.IdentifyStatus = D.IdentifyStatus;
      Config.IdeChannel = D.IdeChannel;
      Config.IdeDevice = D.IdeDevice;
      emu::DiskInfoDevice &Disk = P.Own(std::make_unique<emu::DiskInfoDevice>(P, std::move(Config)));
      // Disk info and Block IO share one handle and one path. The path was copied into the
      // configuration above, so it is still intact here.
      AddDisk(D.Image, Path, Disk.Handle());
    }
  }
  for (const NvmeSpec &N : Spec.Nvme) {
    AddInterfaceDisk(N.Image, PciNodes(N.Pci).Nvme(N.Namespace, N.Eui64).End(), gEfiDiskInfoNvmeInterfaceGuid);
  }
  for (const UsbSpec &U : Spec.Usb) {
    AddInterfaceDisk(U.Image, PciNodes(U.Pci).Usb(U.Port, U.Interface).End(), gEfiDiskInfoUsbInterfaceGuid);
  }
}

// Gives NVMe and USB disks the same shared handle as SATA disks, but with just a path and an
// interface GUID and no identify data.
void EmulatedServer::AddInterfaceDisk(const ImageSpec &Image, std::vector<uint8_t> DevicePath,
                                      const EFI_GUID &Interface) {
  emu::Platform &P = *mBoard;
  emu::DiskInfoConfig Config;
  // Copied here because the path is needed once more for AddDisk, which takes it by move.
  Config.DevicePath = DevicePath;
  Config.Interface = Interface;
  emu::DiskInfoDevice &Disk = P.Own(std::make_unique<emu::DiskInfoDevice>(P, std::move(Config)));
  AddDisk(Image, std::move(DevicePath), Disk.Handle());
}

// Leaves the TPM powered with no board around it. In PowerOn the reset comes from installing the
// TCG2 device instead, so here the TPM is powered on directly.
void EmulatedServer::PowerOffPlatform() {
  DropPlatform();
  mTpm->PowerOn();
}

// The name fixes both file and entry point: Foo loads Foo.so from the module directory and enters
// at FooDriverEntry. A board must exist, so PowerOn has to come first.
DriverRun EmulatedServer::LoadDriver(const std::string &Name) {
  DriverRun Run;
  Run.Name = Name;
  Run.Status = mBoard->LoadDriver(mOptions.ModuleDirectory + "/" + Name + ".so", Name + "DriverEntry", Name);
  // The load error text is taken only for EFI_LOAD_ERROR; for other results it stays empty.
  if (Run.Status == EFI_LOAD_ERROR) Run.LoadError = mBoard->LastLoadError();
  return Run;
}

BootOutcome EmulatedServer::Boot() {
  PowerOn();
  BootOutcome Out;
  // A driver's failure is recorded and the next one is loaded all the same.
  for (const std::string &Name : mScenario.Boot.Order) Out.Drivers.push_back(LoadDriver(Name));
  if (mScenario.Boot.TriggerAfterDrivers) {
    // Another platform driver connects storage: Dravik's next pass.
    emu::TriggerProtocol &Trigger = mBoard->Own(std::make_unique<emu::TriggerProtocol>(*mBoard));
    Out.TriggerInstalled = Trigger.Install() == EFI_SUCCESS;
  }
  // The bank the boot left is kept with the TPM's NV, written at once as
  // the NV is (OnCommit) or by SaveState (OnSave).
  if (mBoard->CmosBank() != KeptCmos()) {
    // Reached only when the bank differs from the kept one. KeptCmos reads a missing section as
    // zeros, so a boot that leaves an all-zero bank adds no section.
    mTpm->StateSections()[emu::tpm::kCmosSection] = mBoard->CmosBank();
    if (!mOptions.StateFile.empty() && mOptions.StateWrites == emu::StateWrites::OnCommit) mTpm->SaveStateFile();
  }
  return Out;
}

}  // namespace emu::server
