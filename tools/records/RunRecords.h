// SPDX-License-Identifier: BSD-2-Clause-Patent
// The metric-check run's records as a platform engineer handles them on the
// host: the 107-byte OEM request Corvane sends to the BMC, the three NV
// records it keeps in the TPM, and the factory provisioning of those records
// on a TPM (define the indices, capture a boot's digests and disks as the
// golden state, change one digest or one slot entry for an experiment).
//
// Layouts, indices and the metric table come from the driver's own headers
// (metric-check/run/MetricRecords.h, MetricTable.h, bmc/CommonInfo.h), so this
// library decodes exactly what the driver builds. This header itself uses
// only the standard library and nlohmann::json.
//
// Errors: anything that cannot be decoded or done throws RecordError with a
// message that names the record, the size or field and what was expected; a
// TPM that refuses a command throws TpmError, which also carries the TPM's
// response code.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HexText.h"

namespace emu {
class TpmEngine;
}

namespace records {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 32>;
// In metric index order: SecureBoot, PK, KEK, db, dbx, inventory (Sn), GPT, BootOrder.
using MetricDigests = std::array<Digest, 8>;

class RecordError : public std::runtime_error {
 public:
  explicit RecordError(const std::string &Message) : std::runtime_error(Message) {}
};

class TpmError : public RecordError {
 public:
  TpmError(const std::string &Message, uint32_t ResponseCode) : RecordError(Message), mResponseCode(ResponseCode) {}
  uint32_t ResponseCode() const { return mResponseCode; }

 private:
  uint32_t mResponseCode;
};

// ---------------------------------------------------------------------------
// Hex text
// ---------------------------------------------------------------------------

// Hex by the tools' one grammar (HexText.h); throws RecordError on anything
// it refuses.
Bytes ParseHex(const std::string &Text);
// Written as every tool writes it (HexText.h).
using tooltext::HexSpaced;
using tooltext::HexString;
inline std::string HexString(const Digest &D) { return tooltext::HexString(D.data(), D.size()); }
// Numbers, device text and padding for the decoders' lines.
namespace text = tooltext;
// A 64-digit hex digest (separators allowed as in ParseHex); throws RecordError otherwise.
Digest ParseDigest(const std::string &Text);
// The name of a TPM response code, e.g. "TPM_RC_NV_DEFINED" (format-one codes
// with their handle/parameter/session number, "TPM_RC_VALUE + P2").
std::string TpmResponseCodeName(uint32_t ResponseCode);

// ---------------------------------------------------------------------------
// The metrics and the records
// ---------------------------------------------------------------------------

struct MetricInfo {
  uint8_t Index;           // 0..7, the order of both records
  std::string Name;        // "SecureBootHash", "PkHash", ..., "BootOrdersHash"
  size_t CurrentOffset;    // in MetricCurrentRecord
  size_t ReferenceOffset;  // in MetricReferenceRecord
  int ReportCode;          // VerifyFailCode sent when it differs; -1 for SnHash (slot reports instead)
  std::string ReportText;  // CredibleDesc of that code; "" for SnHash
};
// The run's metric table, in index order (8 rows).
const std::vector<MetricInfo> &Metrics();
// Index of a metric by its name ("DbHash") or short name ("db", "sn", "bootorder",
// case-insensitive); throws RecordError naming the choices.
uint8_t MetricByName(const std::string &Name);

enum class RecordKind { Reference, Current, SlotList };

struct RecordInfo {
  RecordKind Kind;
  std::string Name;      // "MetricReferenceRecord", "MetricCurrentRecord", "OemTpmNv2"
  std::string Key;       // "reference", "current", "slots": for command lines and JSON
  uint32_t NvIndex;      // 0x01800107, 0x01800110, 0x01800108
  uint16_t Size;         // 308, 256, 782
  uint32_t Attributes;   // TPMA_NV bits the run needs (0x42050001)
};
const RecordInfo &Info(RecordKind Kind);
const std::vector<RecordInfo> &AllRecords();
// Who besides the platform may write an index with these TPMA_NV bits, e.g.
// "anyone with TPM access (TPMA_NV_AUTHWRITE with the index's empty
// authorization)"; "" when only the platform (PPWRITE) can.
std::string OtherWriters(uint32_t Attributes);
// TPMA_NV_WRITTEN: set by the TPM once an index is written, not a defined attribute.
constexpr uint32_t kTpmaNvWritten = 1u << 29;
// TPMA_NV_OWNERWRITE, AUTHWRITE, POLICYWRITE: the bits OtherWriters names.
constexpr uint32_t kTpmaNvOtherWrite = (1u << 1) | (1u << 2) | (1u << 3);
// What follows "<index> has attributes <bits>" for an index OtherWriters
// finds open: who else can rewrite it, and the command that mends it.
std::string OpenIndexRemedy(const RecordInfo &R, uint32_t Attributes);
// The TPMA_NV bits the trust rule looks at.
constexpr uint32_t kTpmaNvPpWrite = 1u << 0;
constexpr uint32_t kTpmaNvTypeMask = 0xF0;  // TPM_NT: 0 is an ordinary index
constexpr uint32_t kTpmaNvWriteLocked = 1u << 11;
constexpr uint32_t kTpmaNvPlatformCreate = 1u << 30;

// An index's public area, as TPM2_NV_ReadPublic gives it.
struct NvPublicArea {
  uint32_t NvIndex = 0;
  uint32_t Attributes = 0;  // TPMA_NV_WRITTEN included
  uint16_t Size = 0;
};
// Every way the index at R's handle differs from what the run trusts, one
// text each; empty when the run trusts it. The run's own rule: the public
// area names R's index; the platform made it (PLATFORMCREATE) and writes it
// alone (PPWRITE, no AUTHWRITE, POLICYWRITE or OWNERWRITE); an ordinary
// index of the record's size; and, for the current record, which the run
// writes, not write-locked. Every tool that reads or writes the records
// decides by this.
std::vector<std::string> UntrustedBecause(const RecordInfo &R, const NvPublicArea &Public);
// The texts of UntrustedBecause joined with "; ".
std::string JoinedProblems(const std::vector<std::string> &Problems);
// What follows "<index> is not the platform's" for an index the platform did
// not make: how its owner, or the platform, removes it.
std::string OwnerIndexRemedy(const RecordInfo &R);
// By Key or Name (case-insensitive); throws RecordError naming the choices.
RecordKind RecordByName(const std::string &Name);
// The record a dump of this many bytes is (the three sizes differ); none for any other size.
std::optional<RecordKind> RecordOfSize(size_t Size);

// A dump file: hex text (as ParseHex takes it) when every byte of the file
// is a hex digit, separator or "0x", else the raw bytes. Throws RecordError
// naming the file when it is not a regular file, is larger than any record
// dump (64 KiB), cannot be read or its hex text is malformed.
Bytes ReadDumpFile(const std::string &Path);

// One SlotEntry of OemTpmNv2.
struct SlotEntry {
  std::array<uint8_t, 6> Key{};  // 'c', controller, 's', slot, 0, 0
  std::array<uint8_t, 20> SerialBytes{};
  uint8_t Controller() const { return Key[1]; }
  uint8_t Slot() const { return Key[3]; }
  // The serial as the run prints it: up to the first zero byte, at most 20 characters.
  std::string Serial() const;
  // Key is 'c', x, 's', y, 0, 0.
  bool KeyWellFormed() const;
};
// An entry from controller, slot and a serial of at most 20 characters
// (throws RecordError when longer).
SlotEntry MakeSlotEntry(uint8_t Controller, uint8_t Slot, const std::string &Serial);

struct SlotList {
  uint16_t Count = 0;               // as stored; the run reads min(Count, 30) entries
  std::vector<SlotEntry> Entries;   // the 30 stored entries when decoded
};

// Whole records, byte for byte as the driver lays them out.
// Reference: digest k at 10 + 38 * k; every byte the run does not read is Filler.
Bytes EncodeReference(const MetricDigests &Digests, uint8_t Filler = 0);
Bytes EncodeCurrent(const MetricDigests &Digests);
// The pair mark: the reference's bytes 0-9, which the run does not read,
// tie it to the slot list written with it ("CP" and the first 8 bytes of the
// SHA-256 of that slot list), so any tool tells a reference from one
// capture beside the slot list of another.
Bytes MarkReference(Bytes Reference, const Bytes &SlotList);
// The reference as the first of the three writes of a capture: marked, with
// SnHash replaced by all 0xFF, which no inventory hashes to, so that a boot
// between the writes always compares the slots against the slot list there.
Bytes InterruptedReference(const Bytes &MarkedReference);
enum class PairState {
  Unmarked,     // no mark: written before marks, never captured, or by other means
  Paired,       // the mark names this slot list
  Mixed,        // the mark names another slot list
  Interrupted,  // SnHash is InterruptedReference's: a capture stopped before its last write
};
PairState PairOf(const Bytes &Reference, const Bytes &SlotList);
// The line a tool shows for a pair that is not Paired or Unmarked; "" for those.
std::string PairProblem(PairState State);

// Reference or Current; throws RecordError for a SlotList kind or a wrong size.
MetricDigests DecodeDigests(RecordKind Kind, const Bytes &Record);
// Count = Entries.size() (at most 30, throws otherwise); unused entries zero.
Bytes EncodeSlotList(const std::vector<SlotEntry> &Entries);
// Throws RecordError for a size other than 782.
SlotList DecodeSlotList(const Bytes &Record);

// The packed DiskInventory the run hashes into SnHash and extends into PCR 6
// ('c', controller, 's', slot, 0, 0 and the serial characters, per disk), as
// slot entries. Throws RecordError when the bytes are not such a sequence.
std::vector<SlotEntry> ParseDiskInventory(const Bytes &Inventory);

// Text lines (no trailing newline) and JSON of a record dump; throws
// RecordError for a wrong size. Digests are named by the metric table.
std::vector<std::string> RecordLines(RecordKind Kind, const Bytes &Record);
nlohmann::json RecordJson(RecordKind Kind, const Bytes &Record);

// Each metric's reference and current digest, and whether the run sees a difference.
struct MetricComparison {
  uint8_t Index;
  std::string Name;
  Digest Reference;
  Digest Current;
  bool Changed;
};
std::vector<MetricComparison> CompareDigests(const MetricDigests &Reference, const MetricDigests &Current);

// ---------------------------------------------------------------------------
// The 107-byte BMC request (NetFn 0x3C, command 0x01)
// ---------------------------------------------------------------------------

struct BmcRequest {
  // The message around the data; the data does not carry them, so they are
  // the fixed values unless decoded with DecodeBmcMessage.
  uint8_t NetFn = 0x3C;
  uint8_t Lun = 0;
  uint8_t Command = 0x01;
  Bytes Raw;                    // the 107 bytes
  std::array<uint8_t, 8> Header{};
  uint16_t Length = 0;          // bytes 8-9, u16 LE
  std::array<uint8_t, 2> Format{};
  uint8_t TpmVendorCode = 0;
  std::string TpmVendor;        // "NTZ", "IFX", "NTC" or "unknown"
  std::string TpmVersion;       // up to the first NUL of its 40 bytes
  uint16_t SupporthashPolicy = 0;
  uint16_t SecondBankBitmap = 0;
  uint8_t TpmInfoByte = 0;
  uint8_t Reserved48 = 0;
  std::array<uint8_t, 32> CredibleDescBytes{};
  std::string CredibleDesc;     // up to the first NUL
  // The report code the text stands for (0-7), -1 when no text matches.
  int ReportCode = -1;
  // Code 5: the slot text's parts ("Mismatch", "Added", "Lost", or a cut-short prefix).
  std::optional<unsigned> Slot;
  std::string SlotSerial;
  std::string SlotChange;
  std::array<uint8_t, 16> Reserved81{};
  // Every way the bytes differ from what the driver sends (header, length,
  // format, zero bytes); empty for a well-formed request.
  std::vector<std::string> Anomalies;
};

constexpr uint8_t kBmcNetFn = 0x3C;
constexpr uint8_t kBmcCommand = 0x01;
constexpr size_t kBmcRequestSize = 107;

// Throws RecordError when the request is not 107 bytes.
BmcRequest DecodeBmcRequest(const Bytes &Request);
BmcRequest DecodeBmcRequestHex(const std::string &Hex);
// A whole captured message (as the emulated BMC records it): a NetFn, LUN or
// command other than 0x3C, 0, 0x01 is listed with the anomalies.
BmcRequest DecodeBmcMessage(uint8_t NetFn, uint8_t Lun, uint8_t Command, const Bytes &Data);
std::vector<std::string> BmcRequestLines(const BmcRequest &Request);
nlohmann::json BmcRequestJson(const BmcRequest &Request);

// ---------------------------------------------------------------------------
// Provisioning on a TPM, as the platform owner at the factory
// ---------------------------------------------------------------------------
// Every command goes straight to the engine under TPM_RH_PLATFORM with the
// empty platform authorization (a TPM after its power-on reset, before any run
// has changed it). The engine must be powered on.

// What TPM2_NV_ReadPublic says of one index.
struct IndexState {
  bool Defined = false;
  uint32_t Attributes = 0;  // as the TPM reports them (TPMA_NV_WRITTEN included)
  uint16_t Size = 0;
  uint16_t NameAlg = 0;
  bool Written = false;     // TPMA_NV_WRITTEN
  uint32_t NvIndex = 0;     // as the public area names it
  // Why the run could not use the index as defined ("" when it can).
  std::string Problem;
  // Why the run does not trust it (UntrustedBecause); empty when it does.
  std::vector<std::string> Untrusted;
};
IndexState ReadIndexState(emu::TpmEngine &Tpm, RecordKind Kind);

// Defines one index with the size and attributes the run needs. Throws
// TpmError on any refusal; an index that exists already throws with
// ResponseCode() 0x14C and a message naming TPM_RC_NV_DEFINED.
void DefineIndex(emu::TpmEngine &Tpm, RecordKind Kind);
// TPM2_NV_UndefineSpace of one index; throws TpmError on refusal.
void UndefineIndex(emu::TpmEngine &Tpm, RecordKind Kind);

struct ProvisionStep {
  RecordKind Kind;
  std::string Text;  // what was done, e.g. "defined 0x01800107 MetricReferenceRecord, 308 bytes, attributes 0x42050001"
};
// Makes the three indices ready for a run: defines each that is missing,
// keeps each that exists with the right size and attributes, and writes an
// all-zero record into each that was never written (an unwritten index
// answers TPM_RC_NV_UNINITIALIZED, and the run then skips its current
// record). Throws RecordError for an existing index the run cannot use or
// does not trust: one the platform did not make (naming how its owner
// removes it), or one that someone besides the platform may write (the former attributes
// 0x42050005: corvane-nv define --replace converts those).
std::vector<ProvisionStep> PrepareRunIndices(emu::TpmEngine &Tpm);

// Whole-record read and write under TPM_RH_PLATFORM, the write authorized
// with PlatformAuth (empty: as right after a reset; after a run, the copy it
// left in CMOS); sizes checked. Only the platform writes the run's indices.
Bytes ReadRecord(emu::TpmEngine &Tpm, RecordKind Kind);
void WriteRecord(emu::TpmEngine &Tpm, RecordKind Kind, const Bytes &Record, const Bytes &PlatformAuth = {});
// The record whose index is NvIndex; throws RecordError for any other index.
RecordKind RecordOfIndex(uint32_t NvIndex);

// The golden state: the reference becomes the digests the last run wrote
// into MetricCurrentRecord, and the slot list the disks of that run's
// inventory (DiskInventory, e.g. the PCR 6 event's data). Returns what it wrote.
struct GoldenState {
  MetricDigests Digests{};
  std::vector<SlotEntry> Slots;
};
GoldenState CaptureGoldenState(emu::TpmEngine &Tpm, const Bytes &DiskInventory);

// The slot list, then the marked reference. The engine's state file is
// written whole after all of a command's writes (emuboot provision), so no
// stop falls between them; a tool writing to a TPM that may be cut off
// between two writes writes InterruptedReference first (corvane-nv).
void WritePair(emu::TpmEngine &Tpm, const Bytes &MarkedReference, const Bytes &SlotList);

// Sets (Digest given) or clears (std::nullopt: 32 zero bytes) one reference
// digest; the rest of the record is kept.
void SetReferenceDigest(emu::TpmEngine &Tpm, uint8_t Metric, const std::optional<Digest> &Value);
// Sets the entry with this entry's key (its serial replaced), or appends it
// when no entry has that key (throws RecordError when 30 are in use).
void SetSlotEntry(emu::TpmEngine &Tpm, const SlotEntry &Entry);
// Removes the entry with key c<Controller> s<Slot>; the later entries move up
// and Count drops by one. Throws RecordError when no entry has that key.
void ClearSlotEntry(emu::TpmEngine &Tpm, uint8_t Controller, uint8_t Slot);

// Reads one record from a TPM state file: powers a TPM on from it, reads and
// powers it off, leaving the file untouched. No other TpmEngine may be alive
// (libtpms is process-wide). Throws RecordError, naming the file, when it
// does not exist or is not a usable state file.
Bytes ReadRecordFromStateFile(const std::string &StateFile, RecordKind Kind);

}  // namespace records
