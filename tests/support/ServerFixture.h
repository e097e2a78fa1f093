// SPDX-License-Identifier: BSD-2-Clause-Patent
// An emulated server for tests that boot the drivers as firmware does, built
// through the emulator's EmulatedServer library from a scenario this fixture
// fills in from its ServerConfig, and provisioned through the records
// library as the factory tool provisions: a
// libtpms TPM whose NV outlives the boots, and per boot a fresh platform with
// the TCG2 protocol, the BMC behind IpmiTransport, the TPM information and
// (optionally) TPM policy protocols, the UEFI variables the metric check
// reads, a GPT disk made by sgdisk, and SAS adapters with disks behind them
// and a RAID controller that reports their slots.
//
// Besides the machine it holds the oracles a test compares the drivers'
// results with, computed independently of the driver code: the metric
// digests by OpenSSL from the same variable bytes, GPT image and inventory
// bytes, and the record layouts built byte by byte.
//
// Use:
//   server::EmulatedServer Server;                 // default machine
//   Server.ProvisionRunIndices();                  // the three NV indices
//   Server.WriteReference(server::ReferenceRecord(Server.ExpectedDigests()));
//   EFI_STATUS Status = Server.Boot();             // Dravik, then Corvane
//   Server.Bmc().Requests(); Server.CorvaneLog(); Server.ReadRecord(...);
//   Server.Config().Pk[0] ^= 1;                    // change the machine
//   Server.Boot();                                 // a reboot: new platform, same TPM
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/RunNvIndices.h"
#include "EmulatedServer.h"
#include "Emulator/Bmc.h"
#include "Emulator/DcmdController.h"
#include "Emulator/OemPlatform.h"
#include "Emulator/Platform.h"
#include "Emulator/ScsiAdapter.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"

namespace server {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 32>;
// In metric index order: SecureBoot, PK, KEK, db, dbx, inventory, GPT, BootOrder.
using MetricDigests = std::array<Digest, 8>;

enum Metric : size_t { kSecureBoot = 0, kPk, kKek, kDb, kDbx, kSn, kGpt, kBootOrders };

// Setup byte 52: 1 selects SHA-256, anything else SM3.
enum class HashPolicy : uint8_t { Sm3 = 0, Sha256 = 1 };

// A disk behind a SAS adapter: the adapter (0-based, in creation order), its
// SCSI target, the slot the RAID controller reports for that target, and its
// serial number (at most 20 characters, no leading blank).
struct ScsiDisk {
  uint8_t Adapter;
  uint8_t Target;
  uint8_t Slot;
  std::string Serial;
};

// Everything one boot is made of. A test edits it between boots.
struct ServerConfig {
  uint8_t Gate = 11;  // PCD token 39
  HashPolicy Policy = HashPolicy::Sm3;
  // Variable data; std::nullopt leaves the variable out.
  std::optional<Bytes> SecureBoot, Pk, Kek, Db, Dbx, BootOrder, PcrBitmap;
  bool SetupVariable = true;
  bool GptDisk = true;
  unsigned ScsiAdapters = 2;
  std::vector<ScsiDisk> Disks;
  bool Dcmd = true;       // RAID controller with the slot query
  bool Dravik = true;     // boot Dravik before Corvane
  bool Tcg2 = true;       // TCG2 protocol installed
  bool TpmInfo = true;    // QelTcg2InfoProtocol installed
  TCG2_TPM_INFO Info{};   // what it answers
  // TpmPolicyProtocol bytes 6 and 16; std::nullopt: no such protocol.
  std::optional<std::pair<uint8_t, uint8_t>> TpmPolicy;
};

// The reference machine: Secure Boot on with PK, KEK, db and dbx, a boot
// order, PCRBitmap, SM3, two adapters with three disks in slots 4, 1 and 9,
// a TPM that reports version 7.85 of vendor "NTZ", no TPM policy protocol.
ServerConfig DefaultServer();

// An EFI_SIGNATURE_LIST of one X.509-typed entry whose data is Length bytes
// derived from Seed (a stand-in certificate: nothing parses it).
Bytes SignatureList(uint8_t Seed, size_t Length);

class EmulatedServer {
 public:
  explicit EmulatedServer(ServerConfig Config = DefaultServer());
  ~EmulatedServer();
  EmulatedServer(const EmulatedServer &) = delete;
  EmulatedServer &operator=(const EmulatedServer &) = delete;

  ServerConfig &Config() { return mConfig; }

  // --- TPM provisioning (straight to the engine, outside any boot) ---------
  // Defines the three indices under TPM_RH_PLATFORM with the attributes the
  // run needs (PPREAD/PPWRITE) and writes each once, all zero, so none
  // answers TPM_RC_NV_UNINITIALIZED. Needs the empty platform authorization
  // of a freshly reset TPM: call it before a boot, or after PowerOn().
  void ProvisionRunIndices();
  void DefineIndex(const runindices::RunNvIndex &Index);
  void UndefineIndex(const runindices::RunNvIndex &Index);
  void WriteReference(const Bytes &Record);  // 308 bytes
  void WriteSlotList(const Bytes &Record);   // 782 bytes
  // Reads a whole record under TPM_RH_PLATFORM with the given authorization.
  uint32_t ReadRecord(const runindices::RunNvIndex &Index, Bytes *Data, const Bytes &PlatformAuth = {});

  // --- boots ------------------------------------------------------------------
  // Throws the previous boot's platform away and builds a new one from
  // Config (the TPM is reset: PCRs and the platform authorization start
  // anew, NV stays). No driver runs yet.
  emu::Platform &PowerOn();
  // Loads Dravik (its entry runs one discovery pass).
  EFI_STATUS BootDravik();
  // Loads Corvane, a fresh module with its module-level state at zero.
  EFI_STATUS BootCorvane();
  // PowerOn, Dravik when Config().Dravik, then Corvane; Corvane's status.
  EFI_STATUS Boot();

  // --- the current boot ---------------------------------------------------------
  emu::TpmEngine &Tpm() { return mMachine->Tpm(); }
  emu::Platform &Board() { return mMachine->Board(); }
  emu::Tcg2Device &Tcg2() { return *mMachine->Tcg2(); }
  emu::Bmc &Bmc() { return *mMachine->Bmc(); }
  emu::TpmInfoProtocol *TpmInfo() { return mMachine->TpmInfo(); }
  emu::TpmPolicy *Policy() { return mMachine->Policy(); }
  emu::DcmdController *Dcmd() { return mMachine->Dcmd(); }
  const std::vector<emu::ScsiAdapter *> &Adapters() const { return mMachine->Adapters(); }
  const std::string &GptImagePath() const { return mGptImage; }
  // Adds a partition to the GPT disk image with sgdisk (takes effect at the
  // next PowerOn).
  void AddGptPartition();

  // Texts (and levels) of the lines Corvane logged in this boot.
  std::vector<std::string> CorvaneLog() const;
  std::vector<emu::LogLine> CorvaneLines() const;
  // Corvane's pool blocks still live, and the platform's pool misuse.
  std::vector<emu::Allocation> CorvanePool() const;
  // The 16 bytes written to CMOS through ports 0x72/0x73 in this boot, in
  // index order 0x70..0x7F; empty when the writes are not exactly 16
  // index/data pairs in that order.
  Bytes CmosPlatformAuth() const;
  // The SubmitCommand exchanges of this boot whose command code is Code.
  std::vector<emu::TpmExchange> TpmCommands(uint32_t Code) const;

  // --- oracles ------------------------------------------------------------------
  // SM3 or SHA-256 (by Config().Policy) of Data, by OpenSSL.
  Digest HashOf(const Bytes &Data) const;
  // The packed disk inventory of Config().Disks: per disk in slot order
  // (stable), 'c', adapter, 's', slot, 0, 0 and the serial characters.
  Bytes ExpectedInventory() const;
  // The UEFI_GPT_DATA bytes of the GPT image: header (92 bytes), count of
  // entries in use (u64), the entries in use.
  Bytes ExpectedGptData() const;
  MetricDigests ExpectedDigests() const;

 private:
  void WritePlatformRecord(const runindices::RunNvIndex &Index, const Bytes &Record);
  // The machine Config describes, as the server library takes it.
  emu::server::Scenario ScenarioOf() const;

  ServerConfig mConfig;
  std::string mDirectory;
  std::string mGptImage;
  std::unique_ptr<emu::server::EmulatedServer> mMachine;  // its TPM outlives every boot
};

// --- record layouts, built byte by byte ---------------------------------------
// MetricReferenceRecord: digest k at 10 + 38 * k, every other byte Filler.
Bytes ReferenceRecord(const MetricDigests &Digests, uint8_t Filler = 0xA5);
// MetricCurrentRecord: digest k at 32 * k.
Bytes CurrentRecord(const MetricDigests &Digests);
// The digests of a MetricCurrentRecord.
MetricDigests DigestsOfCurrentRecord(const Bytes &Record);

// One SlotEntry: the key 'c', controller, 's', slot, 0, 0 and up to 20
// serial bytes (zero-padded; 20 characters have no terminator).
struct SlotEntrySpec {
  uint8_t Controller;
  uint8_t Slot;
  std::string Serial;
};
// OemTpmNv2: Count, then the entries (at most 30 are stored; Count may say
// otherwise), every other byte Filler.
Bytes SlotListRecord(uint16_t Count, const std::vector<SlotEntrySpec> &Entries, uint8_t Filler = 0);
// The slot list that matches Config's disks exactly.
Bytes SlotListOf(const ServerConfig &Config);

// The OEM request's CredibleDesc: bytes 59..90 of the 107-byte request.
constexpr size_t kRequestCredibleDesc = 10 + 49;
std::string CredibleDescOf(const emu::IpmiRequest &Request);
// The report code a request carries can only be told from its text; these
// are the texts of codes 0 to 7 (code 5 has none of its own).
extern const char *const kVerifyFailTexts[8];

}  // namespace server
