// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated server of ServerFixture.h: the scenario of its configuration,
// provisioning through the records library, and the oracles.
#include "ServerFixture.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Emulator/DevicePathBuilder.h"
#include "Emulator/TpmCommands.h"
#include "Guid/Variables.h"
#include "RunRecords.h"

namespace server {

namespace {

constexpr UINTN kGateToken = 39;
constexpr uint32_t kVariableAttributes = 0x07;        // NV, BS, RT
constexpr uint32_t kAuthenticatedAttributes = 0x27;   // and time-based authenticated writes
constexpr size_t kSetupSize = 64;
// ScenarioOf writes this byte with no bounds check, so it has to stay below kSetupSize.
constexpr size_t kSetupPolicyByte = 52;
constexpr uint32_t kBlockSize = 512;
constexpr uint64_t kGptImageBytes = 8u << 20;

// EFI_CERT_X509_GUID as stored.
constexpr uint8_t kCertX509Guid[16] = {0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A,
                                       0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72};
// A fixed value, so that a list built from the same seed and length has the same bytes, and the
// same digest, in every run.
constexpr uint8_t kOwnerGuid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                    0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

// Low byte first: 354 (0x162) is appended as 62 01 00 00.
void PutLe32(Bytes &B, uint32_t V) {
  for (int I = 0; I < 4; I++) B.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

// at() throws on an offset past the end, so a truncated disk image stops the test instead of
// giving a wrong number. Each byte is widened before its shift, which keeps the top byte out of a
// signed int.
uint32_t Le32(const Bytes &B, size_t At) {
  return uint32_t(B.at(At)) | uint32_t(B.at(At + 1)) << 8 | uint32_t(B.at(At + 2)) << 16 |
         uint32_t(B.at(At + 3)) << 24;
}

uint64_t Le64(const Bytes &B, size_t At) { return uint64_t(Le32(B, At)) | uint64_t(Le32(B, At + 4)) << 32; }

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// The tool's output is discarded, so the exception carries the whole command line as the only clue
// to what failed.
void RunSgdisk(const std::string &Image, const std::vector<std::string> &Args) {
  std::string Command = "sgdisk";
  for (const std::string &A : Args) Command += " '" + A + "'";
  Command += " '" + Image + "' >/dev/null 2>&1";
  if (std::system(Command.c_str()) != 0) throw std::runtime_error("sgdisk failed: " + Command);
}

// Bridges the two descriptions of an index: the run's table entry and the records library's kind,
// matched by NV index number.
records::RecordKind KindOf(const runindices::RunNvIndex &Index) { return records::RecordOfIndex(Index.Index); }

emu::server::VariableSpec Variable(const char16_t *Name, const char *DisplayName, const EFI_GUID &Guid, uint32_t Attributes,
                               const Bytes &Data) {
  emu::server::VariableSpec V;
  V.Name = Name;
  V.DisplayName = DisplayName;
  V.Guid = Guid;
  V.Attributes = Attributes;
  V.Data.From = emu::server::DataSource::Kind::Hex;
  V.Data.Bytes = Data;
  return V;
}

// The boot disk every server starts with: three partitions on an 8 MiB disk
// (an ESP, a root and a data partition). sgdisk waits a second for the
// kernel after each write, so the image is made once per process and each
// server gets its own copy.
const std::string &DefaultGptImage() {
  struct Template {
    std::string Directory;
    std::string Image;
    Template() {
      std::string Pattern = (std::filesystem::temp_directory_path() / "server-disk-XXXXXX").string();
      // mkdtemp replaces the X's inside Pattern itself, so the real path can be read from it only
      // after this call.
      if (::mkdtemp(Pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      Directory = Pattern;
      Image = Directory + "/boot-disk.img";
      { std::ofstream Create(Image, std::ios::binary); }
      // resize_file needs an existing file, hence the empty one made first, whose stream is closed
      // by its own scope. The added bytes read as zeros.
      std::filesystem::resize_file(Image, kGptImageBytes);
      // Partition 1 starts at sector 2048 (1 MiB); a start of 0 lets sgdisk choose the place. The
      // three take 1 + 3 + 1 MiB, which leaves room on the 8 MiB disk for the one AddGptPartition
      // adds.
      RunSgdisk(Image, {"-o", "-n", "1:2048:+1M", "-t", "1:ef00", "-n", "2:0:+3M", "-t", "2:8300", "-n", "3:0:+1M",
                        "-t", "3:8300"});
    }
    ~Template() {
      // The error_code form does not throw on a failed removal, which in a destructor would end
      // the process.
      std::error_code Ignored;
      std::filesystem::remove_all(Directory, Ignored);
    }
  };
  // A function-local static: the image is built on the first call, and its directory is removed
  // when the process exits.
  static const Template Disk;
  return Disk.Image;
}

}  // namespace

// The first five entries are in the order in which ExpectedDigests fills slots 0 to 4. Entry 5 is
// null, so test an entry before using it as text.
const char *const kVerifyFailTexts[8] = {"SecureBoot Verify Fail", "PK Verify Fail",  "KEK Verify Fail",
                                         "DB Verify Fail",         "DBx Verify Fail", nullptr,
                                         "GPT Verify Fail",        "BootOrder Verify Fail"};

// Builds one EFI_SIGNATURE_LIST holding a single entry with Length pseudo-random bytes in place of
// a certificate. The fixed part is 28 bytes (a 16-byte type and three 32-bit sizes) and the entry
// is 16 owner bytes plus the data. With Length 310, SignatureSize is 326 and the list is 354
// bytes.
Bytes SignatureList(uint8_t Seed, size_t Length) {
  Bytes List(kCertX509Guid, kCertX509Guid + 16);
  const uint32_t SignatureSize = static_cast<uint32_t>(16 + Length);
  PutLe32(List, 28 + SignatureSize);  // SignatureListSize
  PutLe32(List, 0);                   // SignatureHeaderSize
  PutLe32(List, SignatureSize);
  List.insert(List.end(), kOwnerGuid, kOwnerGuid + 16);
  // The xorshift steps below would stay at zero for ever if they started there. Seed + 1 is
  // between 1 and 256 and the multiplier is odd, so the 32-bit product cannot be zero.
  uint32_t X = 0x9E3779B9u * (Seed + 1u);
  for (size_t I = 0; I < Length; I++) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    List.push_back(static_cast<uint8_t>(X));
  }
  return List;
}

ServerConfig DefaultServer() {
  ServerConfig C;
  C.SecureBoot = Bytes{1};
  C.Pk = SignatureList(1, 310);
  C.Kek = SignatureList(2, 287);
  // db holds two lists back to back, 556 and 477 bytes, so code that reads it has to step from one
  // list to the next.
  Bytes Db = SignatureList(3, 512);
  Bytes Db2 = SignatureList(4, 433);
  Db.insert(Db.end(), Db2.begin(), Db2.end());
  C.Db = Db;
  C.Dbx = SignatureList(5, 96);
  // Three little-endian 16-bit option numbers: 1, 0, 3.
  C.BootOrder = Bytes{0x01, 0x00, 0x00, 0x00, 0x03, 0x00};
  C.PcrBitmap = Bytes{0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  C.Disks = {{0, 0, 4, "Z1Z0A1B2"}, {0, 1, 1, "S3ZANB0K123456"}, {1, 2, 9, "WD-WMC1T0123456"}};
  C.Info.Version = 0x00070055;
  C.Info.Manufacturer = 0x4E545A00;
  C.Info.InfoByte = 0x5A;
  return C;
}

// The directory and the disk copy must exist before the machine is built, because ScenarioOf puts
// the path of that copy into the scenario.
EmulatedServer::EmulatedServer(ServerConfig Config) : mConfig(std::move(Config)) {
  std::string Pattern = (std::filesystem::temp_directory_path() / "server-XXXXXX").string();
  if (::mkdtemp(Pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mDirectory = Pattern;
  mGptImage = mDirectory + "/boot-disk.img";
  std::filesystem::copy_file(DefaultGptImage(), mGptImage);
  emu::server::ServerOptions Options;
  Options.WorkDirectory = mDirectory + "/inputs";
  Options.ModuleDirectory = MODULE_DIR;
  // The TPM is on from the start, so indices can be provisioned before the
  // first boot.
  mMachine = std::make_unique<emu::server::EmulatedServer>(ScenarioOf(), Options);
}

EmulatedServer::~EmulatedServer() {
  // The machine goes first, since its work directory and its disk image lie in the directory
  // removed next.
  mMachine.reset();
  std::error_code Ignored;
  std::filesystem::remove_all(mDirectory, Ignored);
}

void EmulatedServer::DefineIndex(const runindices::RunNvIndex &Index) { records::DefineIndex(Tpm(), KindOf(Index)); }

void EmulatedServer::UndefineIndex(const runindices::RunNvIndex &Index) {
  records::UndefineIndex(Tpm(), KindOf(Index));
}

// Run this before WriteReference or WriteSlotList, which need a defined index. The zeros matter
// too: a TPM refuses to read an index that was defined but never written.
void EmulatedServer::ProvisionRunIndices() {
  for (const runindices::RunNvIndex &Index : runindices::kRunNvIndices) {
    DefineIndex(Index);
    records::WriteRecord(Tpm(), KindOf(Index), Bytes(Index.Size, 0));
  }
}

// Only the platform writes the records: with the empty authorization of a
// reset TPM, or, after a run changed it, with the copy the run left in CMOS.
void EmulatedServer::WritePlatformRecord(const runindices::RunNvIndex &Index, const Bytes &Record) {
  uint32_t Code = emu::tpm::NvWrite(Tpm(), runindices::kRunAuthHandle, Index.Index, Record);
  // Any refusal leads to the second try, not just an authorization failure. If CMOS holds no
  // complete copy, the first code is kept and reported below.
  if (Code != 0) {
    const Bytes Copy = CmosPlatformAuth();
    if (!Copy.empty()) Code = emu::tpm::NvWrite(Tpm(), runindices::kRunAuthHandle, Index.Index, Record, 0, Copy);
  }
  if (Code != 0) {
    throw std::runtime_error(std::string("TPM2_NV_Write of ") + Index.Name + " refused: " + std::to_string(Code));
  }
}

void EmulatedServer::WriteReference(const Bytes &Record) {
  WritePlatformRecord(runindices::kMetricReferenceRecord, Record);
}

void EmulatedServer::WriteSlotList(const Bytes &Record) { WritePlatformRecord(runindices::kOemTpmNv2, Record); }

// Reads the full size of the index and returns the TPM's code instead of throwing, so a test can
// expect a refusal. Unlike WritePlatformRecord it does not fall back to the CMOS copy: the caller
// passes the authorization.
uint32_t EmulatedServer::ReadRecord(const runindices::RunNvIndex &Index, Bytes *Data, const Bytes &PlatformAuth) {
  return emu::tpm::NvRead(Tpm(), runindices::kRunAuthHandle, Index.Index, Index.Size, 0, Data, PlatformAuth);
}

// Translates mConfig into the emulator's terms. It is called by the constructor and again by each
// PowerOn, so a boot sees the configuration as it stands at that moment.
emu::server::Scenario EmulatedServer::ScenarioOf() const {
  const ServerConfig &C = mConfig;
  emu::server::Scenario S;
  S.Name = "test server";
  S.Platform.Pcd8[kGateToken] = C.Gate;
  // Without the variable, neither Setup nor the hash policy is set; ExpectedDigests then returns
  // zeros throughout.
  if (C.SetupVariable) {
    Bytes Setup(kSetupSize, 0);
    Setup[kSetupPolicyByte] = static_cast<uint8_t>(C.Policy);
    S.Platform.Setup = Variable(u"Setup", "Setup", gSetupVariableGuid, kVariableAttributes, Setup);
    S.Platform.SetupHashPolicy = Setup[kSetupPolicyByte];
  }
  if (C.TpmPolicy) S.Platform.TpmPolicy = emu::server::TpmPolicySpec{C.TpmPolicy->first, C.TpmPolicy->second};
  if (C.TpmInfo) {
    emu::server::TpmInfoSpec Info;
    Info.Manufacturer = C.Info.Manufacturer;
    // The high half is the major version and the low half the minor: 0x00070055 gives 7 and 0x55.
    Info.VersionMajor = static_cast<uint16_t>(C.Info.Version >> 16);
    Info.VersionMinor = static_cast<uint16_t>(C.Info.Version);
    Info.InfoByte = C.Info.InfoByte;
    S.Platform.TpmInfo = Info;
  }
  // In the order firmware would have set them.
  struct Source {
    const char16_t *Name;
    const char *DisplayName;
    const EFI_GUID *Guid;
    uint32_t Attributes;
    const std::optional<Bytes> *Data;
  };
  // SecureBoot has the non-volatile bit removed (0x07 becomes 0x06), because firmware sets it
  // afresh at each boot.
  const Source Variables[] = {
      {u"SecureBoot", "SecureBoot", &gEfiGlobalVariableGuid, kVariableAttributes & ~1u, &C.SecureBoot},
      {u"PK", "PK", &gEfiGlobalVariableGuid, kAuthenticatedAttributes, &C.Pk},
      {u"KEK", "KEK", &gEfiGlobalVariableGuid, kAuthenticatedAttributes, &C.Kek},
      {u"db", "db", &gEfiImageSecurityDatabaseGuid, kAuthenticatedAttributes, &C.Db},
      {u"dbx", "dbx", &gEfiImageSecurityDatabaseGuid, kAuthenticatedAttributes, &C.Dbx},
      {u"BootOrder", "BootOrder", &gEfiGlobalVariableGuid, kVariableAttributes, &C.BootOrder},
      {u"PCRBitmap", "PCRBitmap", &gPcrBitmapVariableGuid, kVariableAttributes, &C.PcrBitmap},
  };
  for (const Source &V : Variables) {
    // An empty optional leaves the variable out altogether, while a present value of zero length
    // is still added. ExpectedDigests makes the same distinction.
    if (V.Data->has_value()) S.Variables.push_back(Variable(V.Name, V.DisplayName, *V.Guid, V.Attributes, **V.Data));
  }

  if (C.GptDisk) {
    emu::server::PlainDiskSpec Disk;
    Disk.DevicePath = emu::DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).End();
    Disk.Image.From = emu::server::ImageSpec::Source::File;
    Disk.Image.File = mGptImage;
    Disk.Image.BlockSize = kBlockSize;
    S.Storage.PlainDisks.push_back(Disk);
  }
  // An adapter without disks is still created. A disk whose adapter number is not below
  // ScsiAdapters is attached nowhere, and ExpectedInventory leaves it out as well.
  for (unsigned A = 0; A < C.ScsiAdapters; A++) {
    emu::server::ScsiAdapterSpec Adapter;
    Adapter.Pci = {0, static_cast<uint8_t>(3 + A), 0};
    for (const ScsiDisk &D : C.Disks) {
      if (D.Adapter != A) continue;
      emu::ScsiTargetConfig Target;
      Target.TargetId = emu::MakeTargetId(D.Target);
      Target.Serial = D.Serial;
      Adapter.Targets.push_back(Target);
    }
    S.Storage.ScsiAdapters.push_back(Adapter);
  }
  if (C.Dcmd) {
    emu::server::RaidSpec Raid;
    // Slots are keyed by target alone, so disks on different adapters need different target
    // numbers for each to keep its own slot.
    for (const ScsiDisk &D : C.Disks) Raid.Slots[D.Target] = D.Slot;
    S.Storage.Raid = Raid;
  }
  S.Tpm.Present = C.Tcg2;
  return S;
}

emu::Platform &EmulatedServer::PowerOn() {
  mMachine->SetScenario(ScenarioOf());
  return mMachine->PowerOn();
}

EFI_STATUS EmulatedServer::BootDravik() { return mMachine->LoadDriver("Dravik").Status; }

EFI_STATUS EmulatedServer::BootCorvane() { return mMachine->LoadDriver("Corvane").Status; }

// Dravik is loaded before Corvane because Corvane's inventory comes through Dravik's protocol.
// Only a load error from Dravik throws; its other statuses are dropped, and the result is
// Corvane's status.
EFI_STATUS EmulatedServer::Boot() {
  PowerOn();
  if (mConfig.Dravik) {
    EFI_STATUS Status = BootDravik();
    if (Status == EFI_LOAD_ERROR) throw std::runtime_error("Dravik: " + Board().LastLoadError());
  }
  return BootCorvane();
}

// Changes this server's image in place, so digests taken from ExpectedDigests earlier no longer
// match in the GPT slot: the count of used entries goes from 3 to 4 and one more entry is hashed.
void EmulatedServer::AddGptPartition() { RunSgdisk(mGptImage, {"-n", "4:0:+1M", "-t", "4:8300"}); }

std::vector<emu::LogLine> EmulatedServer::CorvaneLines() const {
  std::vector<emu::LogLine> Lines;
  for (const emu::LogLine &L : mMachine->Board().Log()) {
    if (L.Image == "Corvane") Lines.push_back(L);
  }
  return Lines;
}

std::vector<std::string> EmulatedServer::CorvaneLog() const {
  std::vector<std::string> Texts;
  for (const emu::LogLine &L : CorvaneLines()) Texts.push_back(L.Text);
  return Texts;
}

// What Corvane has allocated and not yet freed at the time of the call.
std::vector<emu::Allocation> EmulatedServer::CorvanePool() const {
  std::vector<emu::Allocation> Live;
  for (const emu::Allocation &A : mMachine->Board().LiveAllocations()) {
    if (A.Owner == "Corvane") Live.push_back(A);
  }
  return Live;
}

// Rebuilds the authorization from the recorded port writes: an index to port 0x72, then a data
// byte to port 0x73, for indices 0x70 to 0x7F in order. Any other pattern gives an empty result,
// which WritePlatformRecord takes to mean that there is no copy.
Bytes EmulatedServer::CmosPlatformAuth() const {
  const auto &Writes = mMachine->Board().PortWrites();
  std::vector<std::pair<uint16_t, uint8_t>> Cmos;
  for (const auto &W : Writes) {
    if (W.first == 0x72 || W.first == 0x73) Cmos.push_back(W);
  }
  // Sixteen bytes at two writes each. A partial sequence, or a second one in the same record,
  // fails here.
  if (Cmos.size() != 32) return {};
  Bytes Auth;
  for (size_t I = 0; I < 16; I++) {
    if (Cmos[2 * I].first != 0x72 || Cmos[2 * I].second != 0x70 + I || Cmos[2 * I + 1].first != 0x73) return {};
    Auth.push_back(Cmos[2 * I + 1].second);
  }
  return Auth;
}

std::vector<emu::TpmExchange> EmulatedServer::TpmCommands(uint32_t Code) const {
  std::vector<emu::TpmExchange> Found;
  for (const emu::TpmExchange &E : mMachine->Tcg2()->Traffic()) {
    // The command code is big-endian at offset 6, after a 2-byte tag and a 4-byte size: 00 00 01
    // 7B matches 0x17B. The length is tested first, so shorter commands are skipped and not read
    // past their end.
    if (E.Command.size() >= 10 &&
        (uint32_t(E.Command[6]) << 24 | uint32_t(E.Command[7]) << 16 | uint32_t(E.Command[8]) << 8 | E.Command[9]) ==
            Code) {
      Found.push_back(E);
    }
  }
  return Found;
}

Digest EmulatedServer::HashOf(const Bytes &Data) const {
  // Every policy other than Sha256 selects SM3. Both digests are 32 bytes, which the size check
  // below relies on.
  const EVP_MD *Md = mConfig.Policy == HashPolicy::Sha256 ? EVP_sha256() : EVP_sm3();
  Digest Out{};
  unsigned Size = 0;
  if (EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, Md, nullptr) != 1 || Size != Out.size()) {
    throw std::runtime_error("OpenSSL digest failed");
  }
  return Out;
}

Bytes EmulatedServer::ExpectedInventory() const {
  struct Record {
    uint8_t Controller;
    uint8_t Slot;
    std::string Serial;
  };
  // Dravik's table order: adapters in creation order, targets as added.
  std::vector<Record> Records;
  for (unsigned A = 0; A < mConfig.ScsiAdapters; A++) {
    for (const ScsiDisk &D : mConfig.Disks) {
      if (D.Adapter == A) {
        // The number recorded as the slot is the enclosure slot when Dcmd is on, otherwise the
        // target number. Serials are cut to 20 characters.
        Records.push_back({D.Adapter, mConfig.Dcmd ? D.Slot : D.Target, D.Serial.substr(0, 20)});
      }
    }
  }
  // The sort must be stable: disks with equal slot numbers keep the table order, and a different
  // order would change the digest.
  std::stable_sort(Records.begin(), Records.end(), [](const Record &L, const Record &R) { return L.Slot < R.Slot; });
  Bytes Inventory;
  for (const Record &R : Records) {
    // Controller and slot are raw byte values, not digits: controller 0, slot 4 gives 63 00 73 04
    // 00 00. The serial follows without padding, unlike in SlotListRecord.
    Bytes Key = {'c', R.Controller, 's', R.Slot, 0, 0};
    Inventory.insert(Inventory.end(), Key.begin(), Key.end());
    Inventory.insert(Inventory.end(), R.Serial.begin(), R.Serial.end());
  }
  return Inventory;
}

// Builds the bytes measured for the partition table: the 92-byte header, a 64-bit count of used
// entries, then those entries. Three partitions with 128-byte entries make 92 + 8 + 384 = 484
// bytes.
Bytes EmulatedServer::ExpectedGptData() const {
  Bytes Image = ReadFile(mGptImage);
  const size_t Header = kBlockSize;
  const uint64_t EntryLba = Le64(Image, Header + 72);
  const uint32_t Count = Le32(Image, Header + 80);
  const uint32_t EntrySize = Le32(Image, Header + 84);
  Bytes Data(Image.begin() + Header, Image.begin() + Header + 92);
  Bytes Entries;
  uint64_t InUse = 0;
  for (uint32_t I = 0; I < Count; I++) {
    // With the entries at block 2 and 128 bytes each, entry 1 is at 1024 + 128 = 1152.
    const size_t At = EntryLba * kBlockSize + size_t(I) * EntrySize;
    const auto First = Image.begin() + At;
    // An all-zero type GUID marks an unused entry. It is neither counted nor copied, but later
    // entries are still looked at, as used ones need not be adjacent.
    if (std::all_of(First, First + 16, [](uint8_t B) { return B == 0; })) continue;
    Entries.insert(Entries.end(), First, First + EntrySize);
    InUse++;
  }
  for (int I = 0; I < 8; I++) Data.push_back(static_cast<uint8_t>(InUse >> (8 * I)));
  Data.insert(Data.end(), Entries.begin(), Entries.end());
  return Data;
}

MetricDigests EmulatedServer::ExpectedDigests() const {
  MetricDigests D{};
  if (!mConfig.SetupVariable) return D;  // no policy: nothing is hashed
  // The position in this array is the digest's slot number, so the order must not change.
  const std::optional<Bytes> *Variables[] = {&mConfig.SecureBoot, &mConfig.Pk, &mConfig.Kek,
                                              &mConfig.Db,         &mConfig.Dbx};
  for (size_t K = 0; K < 5; K++) {
    // A missing variable leaves its digest all zeros; a present but empty one gets the hash of no
    // data.
    if (Variables[K]->has_value()) D[K] = HashOf(**Variables[K]);
  }
  if (mConfig.BootOrder) D[kBootOrders] = HashOf(*mConfig.BootOrder);
  // Without Dravik's protocol the collection hands over nothing and the
  // empty input is hashed.
  D[kSn] = HashOf(mConfig.Dravik ? ExpectedInventory() : Bytes{});
  if (mConfig.GptDisk) D[kGpt] = HashOf(ExpectedGptData());
  return D;
}

// Digest K starts at 10 + 38 * K, so the last one fills bytes 276 to 307 and ends the record
// exactly. The first 10 bytes and the 6 between digests keep Filler.
Bytes ReferenceRecord(const MetricDigests &Digests, uint8_t Filler) {
  Bytes Record(308, Filler);
  for (size_t K = 0; K < 8; K++) std::copy(Digests[K].begin(), Digests[K].end(), Record.begin() + 10 + 38 * K);
  return Record;
}

// The digests are packed without gaps, unlike in ReferenceRecord; DigestsOfCurrentRecord is the
// inverse.
Bytes CurrentRecord(const MetricDigests &Digests) {
  Bytes Record;
  for (const Digest &D : Digests) Record.insert(Record.end(), D.begin(), D.end());
  return Record;
}

MetricDigests DigestsOfCurrentRecord(const Bytes &Record) {
  MetricDigests D{};
  // Only whole digests are taken: a 100-byte record yields three, and the others stay zero.
  for (size_t K = 0; K < 8 && Record.size() >= 32 * (K + 1); K++) {
    std::copy(Record.begin() + 32 * K, Record.begin() + 32 * (K + 1), D[K].begin());
  }
  return D;
}

// The size is 2 + 26 * 30 = 782, a count and thirty entries; further entries are ignored. Count is
// stored as given and not checked against Entries, so a test can make the two disagree.
Bytes SlotListRecord(uint16_t Count, const std::vector<SlotEntrySpec> &Entries, uint8_t Filler) {
  Bytes Record(782, Filler);
  Record[0] = static_cast<uint8_t>(Count);
  Record[1] = static_cast<uint8_t>(Count >> 8);
  for (size_t K = 0; K < Entries.size() && K < 30; K++) {
    const size_t At = 2 + 26 * K;
    const SlotEntrySpec &E = Entries[K];
    const uint8_t Key[6] = {'c', E.Controller, 's', E.Slot, 0, 0};
    std::copy(Key, Key + 6, Record.begin() + At);
    // The serial field is zeroed first, so a short serial ends in zeros and not in Filler.
    std::fill(Record.begin() + At + 6, Record.begin() + At + 26, 0);
    std::copy_n(E.Serial.begin(), std::min<size_t>(E.Serial.size(), 20), Record.begin() + At + 6);
  }
  return Record;
}

// Entries keep the configuration's order, without the sort by slot in ExpectedInventory, but the
// slot number is chosen in the same way.
Bytes SlotListOf(const ServerConfig &Config) {
  std::vector<SlotEntrySpec> Entries;
  for (const ScsiDisk &D : Config.Disks) Entries.push_back({D.Adapter, Config.Dcmd ? D.Slot : D.Target, D.Serial});
  return SlotListRecord(static_cast<uint16_t>(Entries.size()), Entries);
}

// Returns exactly 32 characters, including any zero bytes among them, or an empty string when the
// request is too short to hold the field.
std::string CredibleDescOf(const emu::IpmiRequest &Request) {
  if (Request.Data.size() < kRequestCredibleDesc + 32) return {};
  return std::string(Request.Data.begin() + kRequestCredibleDesc, Request.Data.begin() + kRequestCredibleDesc + 32);
}

}  // namespace server
