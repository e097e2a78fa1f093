// SPDX-License-Identifier: BSD-2-Clause-Patent
// The three NV records: the metric table, encoding and decoding whole
// records, the packed disk inventory, and their text and JSON dumps. Every
// offset and size comes from the driver's own record headers.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "Corvane/RunNvIndices.h"
#include "RunRecords.h"
// The driver's headers last: they define IN, OUT, CONST and friends.
#include "Corvane/MetricLayout.h"
#include "Corvane/NvRecords.h"

namespace records {

namespace {

// Converts the three NV records between raw bytes and structures, describes them, and judges
// whether an index and a pair of records can be relied on. Two tables carry the rest: Metrics,
// built from the driver's layout, and AllRecords, which Info indexes by RecordKind. Reference and
// current records hold the same digests at different offsets, and the slot list holds disk entries
// behind a count. A reference can carry a mark in its first bytes that ties it to one slot list;
// MarkReference writes it, InterruptedReference spoils one digest while keeping it, and PairOf
// tells the resulting states apart.
static_assert(METRIC_REFERENCE_NV_INDEX == runindices::kMetricReferenceRecord.Index &&
                  sizeof(MetricReferenceRecord) == runindices::kMetricReferenceRecord.Size,
              "reference record");
static_assert(METRIC_CURRENT_NV_INDEX == runindices::kMetricCurrentRecord.Index &&
                  sizeof(MetricCurrentRecord) == runindices::kMetricCurrentRecord.Size,
              "current record");
static_assert(OEM_TPM_NV2_NV_INDEX == runindices::kOemTpmNv2.Index && sizeof(OemTpmNv2) == runindices::kOemTpmNv2.Size,
              "slot list");
// Loops up to METRIC_COUNT index both the driver's layout table and MetricDigests, so the two must
// have the same length.
static_assert(METRIC_COUNT == std::tuple_size<MetricDigests>::value, "one digest per metric");
static_assert(METRIC_DIGEST_SIZE == std::tuple_size<Digest>::value, "digest size");
// Entries are copied with these driver sizes in both directions, so the tool's arrays have to
// match them exactly.
static_assert(sizeof(SlotEntry::Key) == SLOT_KEY_SIZE && sizeof(SlotEntry::SerialBytes) == DISK_SLOT_SERIAL_LENGTH,
              "slot entry parts");

std::string Lower(std::string Text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold for bytes above 0x7F.
  for (char &C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// Rows keep the order of the driver's table, so a metric's Index is also its position in the
// result, in mMetricLayout and in MetricDigests.
std::vector<MetricInfo> BuildMetrics() {
  std::vector<MetricInfo> Out;
  for (uint8_t K = 0; K < METRIC_COUNT; K++) {
    const METRIC_LAYOUT &Row = mMetricLayout[K];
    MetricInfo Info;
    Info.Index = K;
    Info.Name = Row.Name;
    Info.CurrentOffset = Row.CurrentOffset;
    Info.ReferenceOffset = Row.ReferenceOffset;
    // A metric without a report gets -1, which also keeps METRIC_NO_REPORT from being used as an
    // index into the text table on the next line. A code whose table entry is null gets an empty
    // text.
    Info.ReportCode = Row.VerifyFailCode == METRIC_NO_REPORT ? -1 : Row.VerifyFailCode;
    Info.ReportText = Info.ReportCode >= 0 && mVerifyFailTexts[Row.VerifyFailCode] != NULL
                          ? mVerifyFailTexts[Row.VerifyFailCode]
                          : "";
    Out.push_back(Info);
  }
  return Out;
}

// Runs before a record is taken apart, because the code that follows adds fixed offsets to the
// record's start without further bounds checks.
void RequireSize(RecordKind Kind, const Bytes &Record) {
  const RecordInfo &R = Info(Kind);
  if (Record.size() != R.Size) {
    throw RecordError(R.Name + ": " + std::to_string(Record.size()) + " bytes, the record is " +
                      std::to_string(R.Size) + " bytes");
  }
}

// Anything but Reference gets the current record's offset, so a slot list must be turned away
// before this is called.
size_t DigestOffset(RecordKind Kind, uint8_t Metric) {
  return Kind == RecordKind::Reference ? mMetricLayout[Metric].ReferenceOffset : mMetricLayout[Metric].CurrentOffset;
}

bool AllZero(const uint8_t *Data, size_t Length) {
  return std::all_of(Data, Data + Length, [](uint8_t B) { return B == 0; });
}

// The bytes of a reference record the run does not read, as a mask.
std::vector<bool> ReadMask(RecordKind Kind) {
  // True marks a byte that belongs to a digest, false one the run leaves alone; the callers count
  // the false ones. Digest ranges are filled in one by one, and whatever lies between or around
  // them stays false.
  std::vector<bool> Mask(Info(Kind).Size, false);
  for (uint8_t K = 0; K < METRIC_COUNT; K++) {
    size_t Offset = DigestOffset(Kind, K);
    std::fill(Mask.begin() + Offset, Mask.begin() + Offset + METRIC_DIGEST_SIZE, true);
  }
  return Mask;
}

// Both parts are tested, so an entry with a key and no serial still counts as occupied.
bool EntryEmpty(const SlotEntry &Entry) {
  return AllZero(Entry.Key.data(), Entry.Key.size()) && AllZero(Entry.SerialBytes.data(), Entry.SerialBytes.size());
}

std::string SlotName(const SlotEntry &Entry) {
  return "c" + std::to_string(Entry.Controller()) + " s" + std::to_string(Entry.Slot());
}

}  // namespace

const std::vector<MetricInfo> &Metrics() {
  // Built on the first call and kept until the program ends, so references to it and its elements
  // stay valid.
  static const std::vector<MetricInfo> kMetrics = BuildMetrics();
  return kMetrics;
}

// Ignores case and accepts a name with or without its last four letters: SnHash can be given as
// "snhash" or "sn".
uint8_t MetricByName(const std::string &Name) {
  std::string Wanted = Lower(Name);
  std::string Choices;
  for (const MetricInfo &M : Metrics()) {
    std::string Full = Lower(M.Name);
    std::string Short = Full.substr(0, Full.size() - 4);  // without "hash"
    // The singular "bootorder" is let through as well, for the metric whose short name is
    // "bootorders".
    if (Wanted == Full || Wanted == Short || (Short == "bootorders" && Wanted == "bootorder")) {
      return M.Index;
    }
    // The list of choices grows as names fail to match, so it is complete exactly when the error
    // below needs it.
    Choices += (Choices.empty() ? "" : ", ") + M.Name;
  }
  throw RecordError("no metric \"" + text::Printable(Name) + "\"; the metrics are " + Choices +
                    " (or their names without \"Hash\")");
}

const std::vector<RecordInfo> &AllRecords() {
  // Info uses a RecordKind as an index into this table, so the rows must stay in the order of the
  // enum's values.
  static const std::vector<RecordInfo> kRecords = {
      {RecordKind::Reference, "MetricReferenceRecord", "reference", METRIC_REFERENCE_NV_INDEX,
       (uint16_t)sizeof(MetricReferenceRecord), METRIC_NV_ATTRIBUTES},
      {RecordKind::Current, "MetricCurrentRecord", "current", METRIC_CURRENT_NV_INDEX,
       (uint16_t)sizeof(MetricCurrentRecord), METRIC_NV_ATTRIBUTES},
      {RecordKind::SlotList, "OemTpmNv2", "slots", OEM_TPM_NV2_NV_INDEX, (uint16_t)sizeof(OemTpmNv2),
       METRIC_NV_ATTRIBUTES},
  };
  return kRecords;
}

// Names the writers in table order, whatever the bit order: attributes with bits 1 and 2 set list
// the authorization value first, then the owner. With none of the three bits set the result is
// empty.
std::string OtherWriters(uint32_t Attributes) {
  struct Writer {
    uint32_t Bit;
    const char *Who;
  };
  static constexpr Writer kWriters[] = {
      {1u << 2, "anyone with TPM access (TPMA_NV_AUTHWRITE with the index's empty authorization)"},
      {1u << 1, "the owner hierarchy (TPMA_NV_OWNERWRITE)"},
      {1u << 3, "whoever satisfies the index's policy (TPMA_NV_POLICYWRITE)"},
  };
  // Ties the table to the mask the callers test, so that a match on kTpmaNvOtherWrite always
  // yields at least one name for their sentences.
  static_assert(((1u << 1) | (1u << 2) | (1u << 3)) == kTpmaNvOtherWrite);
  std::string Who;
  for (const Writer &W : kWriters) {
    if (Attributes & W.Bit) Who += (Who.empty() ? "" : ", ") + std::string(W.Who);
  }
  return Who;
}

// Gives the end of a sentence, to be appended to the caller's own text. The Attributes argument is
// what the index has now, R.Attributes what it gets when defined anew. It reads properly only when
// a bit of kTpmaNvOtherWrite is set.
std::string OpenIndexRemedy(const RecordInfo &R, uint32_t Attributes) {
  return ": besides the platform, " + OtherWriters(Attributes) +
         " can rewrite it; corvane-nv define --replace defines it anew with " + text::Hex(R.Attributes, 8) +
         " and keeps its record";
}

// Compares an index's public area with what the run expects of it. The tests do not stop at the
// first failure, so the caller sees all the reasons at once; an empty result means none was found.
std::vector<std::string> UntrustedBecause(const RecordInfo &R, const NvPublicArea &Public) {
  std::vector<std::string> Problems;
  const uint32_t A = Public.Attributes;
  if (Public.NvIndex != R.NvIndex) Problems.push_back("its public area names index " + text::Hex(Public.NvIndex, 8));
  if (!(A & kTpmaNvPlatformCreate)) {
    Problems.push_back("not made by the platform (no TPMA_NV_PLATFORMCREATE): whoever holds the owner authorization "
                       "made it and can undefine and redefine it at will");
  }
  if (!(A & kTpmaNvPpWrite)) Problems.push_back("no TPMA_NV_PPWRITE: the platform cannot write it");
  if (A & kTpmaNvOtherWrite) Problems.push_back("besides the platform, " + OtherWriters(A) + " can write it");
  // The index type sits in bits 4 to 7 of the attributes and is 0 for an ordinary index. The shift
  // brings it down for the message: 0x10 in the attributes prints as 1.
  if (A & kTpmaNvTypeMask) Problems.push_back("not an ordinary index (TPM_NT " + std::to_string((A >> 4) & 0xF) + ")");
  if (Public.Size != R.Size) {
    Problems.push_back(std::to_string(Public.Size) + " bytes, the record is " + std::to_string(R.Size));
  }
  // Applies to the current record alone, since a lock there means that the values shown are from
  // before this boot. A locked reference or slot list is not reported.
  if (R.Kind == RecordKind::Current && (A & kTpmaNvWriteLocked)) {
    Problems.push_back("write-locked (TPMA_NV_WRITELOCKED): the run cannot write this index: the current record "
                       "shown is not this boot's");
  }
  return Problems;
}

std::string JoinedProblems(const std::vector<std::string> &Problems) {
  std::string Out;
  for (const std::string &P : Problems) Out += (Out.empty() ? "" : "; ") + P;
  return Out;
}

// The caller puts the name of the index in front of this. It offers two ways because the owner and
// the platform use different hierarchies and authorizations to undefine an index.
std::string OwnerIndexRemedy(const RecordInfo &R) {
  const std::string Index = text::Hex(R.NvIndex, 8);
  return "the run does not trust it. Its owner removes it with tpm2_nvundefine -C o " + Index +
         " (-P with the owner authorization, when one is set), or the platform with tpm2_nvundefine -C p " + Index +
         " (-P with the platform authorization); then define it again. A platform sets the owner authorization so "
         "that no one else can make indices";
}

RecordKind RecordOfIndex(uint32_t NvIndex) {
  for (const RecordInfo &R : AllRecords()) {
    if (R.NvIndex == NvIndex) return R.Kind;
  }
  throw RecordError("NV index " + text::Hex(NvIndex, 8) + " is none of the run's records");
}

// The index is not range-checked, so Kind must be one of the enum's own values.
const RecordInfo &Info(RecordKind Kind) { return AllRecords()[static_cast<size_t>(Kind)]; }

RecordKind RecordByName(const std::string &Name) {
  std::string Wanted = Lower(Name);
  std::string Choices;
  for (const RecordInfo &R : AllRecords()) {
    // Either the short key or the full record name will do, in any case. The keys in the table are
    // compared as they stand and so have to be lower case.
    if (Wanted == R.Key || Wanted == Lower(R.Name)) return R.Kind;
    Choices += (Choices.empty() ? "" : ", ") + R.Key + " (" + R.Name + ")";
  }
  throw RecordError("no record \"" + text::Printable(Name) + "\"; the records are " + Choices);
}

// Recognises a record by its length alone, and the first match in table order wins. An unknown
// size is an ordinary answer here, not an error as in the lookups by name and index.
std::optional<RecordKind> RecordOfSize(size_t Size) {
  for (const RecordInfo &R : AllRecords()) {
    if (R.Size == Size) return R.Kind;
  }
  return std::nullopt;
}

// A serial of full length has no terminator, so the scan is also bounded by the size of the array.
std::string SlotEntry::Serial() const {
  size_t Length = 0;
  while (Length < SerialBytes.size() && SerialBytes[Length] != 0) Length++;
  return std::string(SerialBytes.begin(), SerialBytes.begin() + Length);
}

// Bytes 1 and 3 hold the controller and slot numbers and may have any value; the two letters and
// the two closing zeros are fixed.
bool SlotEntry::KeyWellFormed() const {
  return Key[0] == SLOT_KEY_CONTROLLER_MARK && Key[2] == SLOT_KEY_SLOT_MARK && Key[4] == 0 && Key[5] == 0;
}

// Refuses a serial that does not fit instead of cutting it, since a cut one could match another
// disk.
SlotEntry MakeSlotEntry(uint8_t Controller, uint8_t Slot, const std::string &Serial) {
  if (Serial.size() > DISK_SLOT_SERIAL_LENGTH) {
    throw RecordError("slot entry c" + std::to_string(Controller) + " s" + std::to_string(Slot) + ": serial \"" +
                      text::Printable(Serial) + "\" has " + std::to_string(Serial.size()) +
                      " characters, at most 20 fit");
  }
  // Serial() stops at the first zero byte, so a serial containing one would come back shorter than
  // it went in.
  if (Serial.find('\0') != std::string::npos) {
    throw RecordError("slot entry c" + std::to_string(Controller) + " s" + std::to_string(Slot) +
                      ": a serial cannot hold a zero byte");
  }
  SlotEntry Entry;
  Entry.Key = {SLOT_KEY_CONTROLLER_MARK, Controller, SLOT_KEY_SLOT_MARK, Slot, 0, 0};
  std::copy(Serial.begin(), Serial.end(), Entry.SerialBytes.begin());
  return Entry;
}

// Filler decides the value of the bytes that belong to no digest, which the run does not read.
Bytes EncodeReference(const MetricDigests &Digests, uint8_t Filler) {
  Bytes Out(sizeof(MetricReferenceRecord), Filler);
  for (uint8_t K = 0; K < METRIC_COUNT; K++) {
    std::copy(Digests[K].begin(), Digests[K].end(), Out.begin() + mMetricLayout[K].ReferenceOffset);
  }
  return Out;
}

namespace {

// The mark is these two bytes followed by the slot list's tag, at the very start of the reference
// record.
constexpr uint8_t kPairMagic[2] = {'C', 'P'};
constexpr size_t kPairDigestBytes = 8;
// Position of SnHash in mMetricLayout; it has to follow if the driver's table is reordered.
constexpr size_t kSnHashIndex = 5;

/** The first 8 bytes of the SHA-256 of the slot list. */
std::array<uint8_t, kPairDigestBytes> SlotListTag(const Bytes &SlotList) {
  uint8_t Full[EVP_MAX_MD_SIZE];
  unsigned Length = 0;
  // The hash covers every byte passed in, so entries beyond the list's count influence the tag as
  // well. SHA-256 gives 32 bytes, of which the first 8 are kept.
  EVP_Digest(SlotList.data(), SlotList.size(), Full, &Length, EVP_sha256(), nullptr);
  std::array<uint8_t, kPairDigestBytes> Tag{};
  std::copy(Full, Full + kPairDigestBytes, Tag.begin());
  return Tag;
}

void RequireReference(const Bytes &Reference) {
  if (Reference.size() != sizeof(MetricReferenceRecord)) {
    throw RecordError("MetricReferenceRecord: " + std::to_string(Reference.size()) + " bytes, the record is " +
                      std::to_string(sizeof(MetricReferenceRecord)));
  }
}

}  // namespace

// The mark takes 2 + 8 = 10 bytes. One byte more would run into the digests that the driver
// compares.
static_assert(sizeof kPairMagic + kPairDigestBytes <= 10, "the mark fits before the first digest");

// Works on its own copy and replaces the first 10 bytes, leaving the digests alone. Calling it
// again with another slot list simply replaces the tag.
Bytes MarkReference(Bytes Reference, const Bytes &SlotList) {
  RequireReference(Reference);
  const auto Tag = SlotListTag(SlotList);
  std::copy(std::begin(kPairMagic), std::end(kPairMagic), Reference.begin());
  std::copy(Tag.begin(), Tag.end(), Reference.begin() + sizeof kPairMagic);
  return Reference;
}

// Fills the SnHash digest with 0xFF, a value no real SHA-256 result is expected to have. The mark
// stays in place, because PairOf looks for it before it considers the digest.
Bytes InterruptedReference(const Bytes &MarkedReference) {
  RequireReference(MarkedReference);
  Bytes Out = MarkedReference;
  const size_t At = mMetricLayout[kSnHashIndex].ReferenceOffset;
  std::fill(Out.begin() + At, Out.begin() + At + 32, 0xFF);
  return Out;
}

PairState PairOf(const Bytes &Reference, const Bytes &SlotList) {
  RequireReference(Reference);
  // Without the two magic bytes the rest of the mark means nothing, so the record is reported as
  // unmarked and not as a mismatch.
  if (!std::equal(std::begin(kPairMagic), std::end(kPairMagic), Reference.begin())) return PairState::Unmarked;
  const size_t At = mMetricLayout[kSnHashIndex].ReferenceOffset;
  // Has to come before the tag comparison: an interrupted reference keeps its mark, and if its
  // slot list was already written the tag would match and the pair would pass for complete.
  if (std::all_of(Reference.begin() + At, Reference.begin() + At + 32, [](uint8_t B) { return B == 0xFF; })) {
    return PairState::Interrupted;
  }
  const auto Tag = SlotListTag(SlotList);
  return std::equal(Tag.begin(), Tag.end(), Reference.begin() + sizeof kPairMagic) ? PairState::Paired
                                                                                    : PairState::Mixed;
}

std::string PairProblem(PairState State) {
  switch (State) {
    case PairState::Mixed:
      return "mixed pair: the reference was written with another slot list than the one the TPM holds (a capture "
             "or accept cut off, or a record written by other means); the next boot compares the slots against "
             "this slot list. Run accept (or capture) again to write both";
    case PairState::Interrupted:
      return "interrupted pair: a capture or accept stopped before its last write (the reference's SnHash is all "
             "0xFF, so the next boot compares the slots against the slot list there and reports what differs). "
             "Run accept (or capture) again to complete it";
    // Paired and unmarked records both end up here, so an empty text means that there is nothing
    // to report, not that a mark was found.
    default:
      return "";
  }
}

Bytes EncodeCurrent(const MetricDigests &Digests) {
  // Bytes outside the digests are zero here, where EncodeReference lets its caller choose them.
  Bytes Out(sizeof(MetricCurrentRecord), 0);
  for (uint8_t K = 0; K < METRIC_COUNT; K++) {
    std::copy(Digests[K].begin(), Digests[K].end(), Out.begin() + mMetricLayout[K].CurrentOffset);
  }
  return Out;
}

MetricDigests DecodeDigests(RecordKind Kind, const Bytes &Record) {
  // Refused before the size check and the offset lookup, which would otherwise read slot entries
  // as digests at the current record's offsets.
  if (Kind == RecordKind::SlotList) {
    throw RecordError("OemTpmNv2 holds slot entries, not digests");
  }
  RequireSize(Kind, Record);
  MetricDigests Out{};
  for (uint8_t K = 0; K < METRIC_COUNT; K++) {
    size_t Offset = DigestOffset(Kind, K);
    std::copy(Record.begin() + Offset, Record.begin() + Offset + METRIC_DIGEST_SIZE, Out[K].begin());
  }
  return Out;
}

// Entries are stored in the order given and Count tells how many are valid. An empty list is
// allowed and gives a record of zeros.
Bytes EncodeSlotList(const std::vector<SlotEntry> &Entries) {
  if (Entries.size() > OEM_TPM_NV2_ENTRIES) {
    throw RecordError("OemTpmNv2: " + std::to_string(Entries.size()) + " slot entries, the record holds at most " +
                      std::to_string(OEM_TPM_NV2_ENTRIES));
  }
  OemTpmNv2 Record;
  // The whole structure is returned as bytes, so clearing it makes the unused entries zero and the
  // result the same for the same input. That matters because SlotListTag hashes all of it.
  std::memset(&Record, 0, sizeof(Record));
  // The limit checked above is far below what 16 bits hold, so the cast loses nothing.
  Record.Count = static_cast<UINT16>(Entries.size());
  for (size_t K = 0; K < Entries.size(); K++) {
    std::memcpy(Record.Entries[K].SlotKey, Entries[K].Key.data(), SLOT_KEY_SIZE);
    std::memcpy(Record.Entries[K].SerialNumber, Entries[K].SerialBytes.data(), DISK_SLOT_SERIAL_LENGTH);
  }
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Record);
  return Bytes(Raw, Raw + sizeof(Record));
}

// Returns every stored entry and the count just as recorded, even when the count is larger than
// the number of entries. Callers have to limit it before they use it as a loop bound.
SlotList DecodeSlotList(const Bytes &Record) {
  RequireSize(RecordKind::SlotList, Record);
  OemTpmNv2 Copy;
  // Copied into a real structure because the byte buffer need not be aligned for one.
  std::memcpy(&Copy, Record.data(), sizeof(Copy));
  SlotList Out;
  Out.Count = Copy.Count;
  for (size_t K = 0; K < OEM_TPM_NV2_ENTRIES; K++) {
    SlotEntry Entry;
    std::memcpy(Entry.Key.data(), Copy.Entries[K].SlotKey, SLOT_KEY_SIZE);
    std::memcpy(Entry.SerialBytes.data(), Copy.Entries[K].SerialNumber, DISK_SLOT_SERIAL_LENGTH);
    Out.Entries.push_back(Entry);
  }
  return Out;
}

std::vector<SlotEntry> ParseDiskInventory(const Bytes &Inventory) {
  // Each entry is a six-byte key ('c', controller, 's', slot, 0, 0) and 0 to
  // 20 serial characters with no terminator. Serial characters are never
  // zero, so the first zero byte after a serial start lies in the next key,
  // 1 to 4 bytes after its 'c'; the few places that leaves are tried in turn
  // and the one whose rest parses wins.
  const size_t N = Inventory.size();
  auto KeyAt = [&](size_t P) {
    // The length test comes first and keeps the reads behind it inside the inventory.
    return P + SLOT_KEY_SIZE <= N && Inventory[P] == SLOT_KEY_CONTROLLER_MARK && Inventory[P + 2] == SLOT_KEY_SLOT_MARK &&
           Inventory[P + 4] == 0 && Inventory[P + 5] == 0;
  };
  std::vector<SlotEntry> Out;
  // Tries to read entries from P to the end, with Out holding those chosen so far. It is a
  // std::function because a lambda cannot otherwise call itself by name.
  std::function<bool(size_t)> ParseFrom = [&](size_t P) -> bool {
    // Reaching the end exactly is the only success, so an empty inventory gives an empty list.
    if (P == N) return true;
    // The limit is tested only while bytes remain, so a full table passes and one more entry
    // fails.
    if (!KeyAt(P) || Out.size() == DISK_SLOT_TABLE_RECORDS) return false;
    size_t Start = P + SLOT_KEY_SIZE;
    size_t Zero = Start;
    while (Zero < N && Inventory[Zero] != 0) Zero++;
    std::vector<size_t> Ends;
    // With no zero left there can be no further key, so this serial runs to the end.
    if (Zero == N) {
      Ends.push_back(N);
    } else {
      // Back is how far the zero lies behind the next 'c': 1 for controller 0, 3 for slot 0, 4
      // when neither is zero. Take serial "AB" at bytes 6 and 7, then 'c', 1, 's', 2, 0, 0: the
      // zero is at 12 and Back = 4 puts the end at 8.
      for (size_t Back = 4; Back >= 1; Back--) {
        // Leaves out ends that would lie before the serial's start; an end equal to the start is
        // an empty serial and is kept.
        if (Zero >= Start + Back) Ends.push_back(Zero - Back);
      }
    }
    for (size_t End : Ends) {
      // A candidate has to give a serial that fits and has to be followed by a well-formed key or
      // the end of the data.
      if (End - Start > DISK_SLOT_SERIAL_LENGTH || (End != N && !KeyAt(End))) continue;
      SlotEntry Entry;
      std::copy(Inventory.begin() + P, Inventory.begin() + Start, Entry.Key.begin());
      std::copy(Inventory.begin() + Start, Inventory.begin() + End, Entry.SerialBytes.begin());
      Out.push_back(Entry);
      if (ParseFrom(End)) return true;
      // The rest did not parse from this end, so the entry is taken back before the next candidate
      // is tried.
      Out.pop_back();
    }
    return false;
  };
  if (!ParseFrom(0)) {
    throw RecordError("disk inventory (" + std::to_string(N) +
                      " bytes): not a sequence of at most 30 entries of 'c', controller, 's', slot, 0, 0 and up to "
                      "20 serial characters");
  }
  return Out;
}

// Gives a row for every metric, equal or not, in table order; the last field is true where the
// digests differ.
std::vector<MetricComparison> CompareDigests(const MetricDigests &Reference, const MetricDigests &Current) {
  std::vector<MetricComparison> Out;
  for (const MetricInfo &M : Metrics()) {
    Out.push_back({M.Index, M.Name, Reference[M.Index], Current[M.Index], Reference[M.Index] != Current[M.Index]});
  }
  return Out;
}

std::vector<std::string> RecordLines(RecordKind Kind, const Bytes &Record) {
  RequireSize(Kind, Record);
  const RecordInfo &R = Info(Kind);
  std::vector<std::string> Lines;
  std::string Title = R.Name + " (NV " + text::Hex(R.NvIndex, 8) + ", " + std::to_string(R.Size) + " bytes)";
  if (Kind != RecordKind::SlotList) {
    Lines.push_back(Title);
    MetricDigests Digests = DecodeDigests(Kind, Record);
    for (const MetricInfo &M : Metrics()) {
      size_t Offset = DigestOffset(Kind, M.Index);
      const Digest &D = Digests[M.Index];
      Lines.push_back("  " + text::Pad(M.Name, 15) + text::Pad("@" + std::to_string(Offset), 5) + HexString(D) +
                      (AllZero(D.data(), D.size()) ? "  (all zero)" : ""));
    }
    if (Kind == RecordKind::Reference) {
      std::vector<bool> Mask = ReadMask(Kind);
      size_t Unread = 0, NonZero = 0;
      for (size_t I = 0; I < Record.size(); I++) {
        // A marked reference always shows some non-zero bytes here, because the mark lies outside
        // the digests.
        if (Mask[I]) continue;
        Unread++;
        if (Record[I] != 0) NonZero++;
      }
      Lines.push_back("  " + std::to_string(Unread) + " bytes the run does not read: " +
                      (NonZero == 0 ? std::string("all zero") : std::to_string(NonZero) + " not zero"));
      // Shows only which slot list the reference names. Whether that is the list now stored takes
      // both records, which is what PairOf is for.
      if (Record[0] == kPairMagic[0] && Record[1] == kPairMagic[1]) {
        Lines.push_back("  pair mark @0: the slot list it was written with, SHA-256 " +
                        HexString(Record.data() + sizeof kPairMagic, kPairDigestBytes) + "...");
      }
    }
    return Lines;
  }

  SlotList List = DecodeSlotList(Record);
  // Count comes from the record and may be too large: 40 is limited to the 30 stored entries,
  // while 3 shows entries 0 to 2 and leaves the others to the check below.
  size_t Read = std::min<size_t>(List.Count, OEM_TPM_NV2_ENTRIES);
  Lines.push_back(Title + ": Count " + std::to_string(List.Count) +
                  (List.Count > OEM_TPM_NV2_ENTRIES ? " (above 30: the run reads the 30 stored entries)" : ""));
  for (size_t K = 0; K < Read; K++) {
    const SlotEntry &E = List.Entries[K];
    std::string Line = "  [" + std::to_string(K) + "] " + text::Pad(SlotName(E), 9) + "serial \"" +
                       text::Printable(E.Serial()) + "\"";
    // The entry is listed even with a malformed key, and the raw bytes are added because the
    // controller and slot shown may then mean little.
    if (!E.KeyWellFormed()) Line += "  (key " + HexSpaced(E.Key.data(), E.Key.size()) + " is not 'c' x 's' y 0 0)";
    Lines.push_back(Line);
  }
  size_t Stale = 0;
  // Looks for leftovers behind the valid entries. When Count covers the whole table the loop does
  // not run.
  for (size_t K = Read; K < OEM_TPM_NV2_ENTRIES; K++) {
    if (!EntryEmpty(List.Entries[K])) Stale++;
  }
  if (Stale != 0) {
    Lines.push_back("  " + std::to_string(Stale) + " entries after Count are not empty (the run does not read them)");
  }
  return Lines;
}

// Holds the same facts as RecordLines under fixed keys; digest records have "digests", the slot
// list has "count" and "entries".
nlohmann::json RecordJson(RecordKind Kind, const Bytes &Record) {
  RequireSize(Kind, Record);
  const RecordInfo &R = Info(Kind);
  nlohmann::json Out = {{"record", R.Name}, {"key", R.Key}, {"nv_index", text::Hex(R.NvIndex, 8)}, {"size", R.Size}};
  if (Kind != RecordKind::SlotList) {
    MetricDigests Digests = DecodeDigests(Kind, Record);
    nlohmann::json List = nlohmann::json::array();
    for (const MetricInfo &M : Metrics()) {
      const Digest &D = Digests[M.Index];
      List.push_back({{"index", M.Index},
                      {"name", M.Name},
                      {"offset", DigestOffset(Kind, M.Index)},
                      {"digest", HexString(D)},
                      {"all_zero", AllZero(D.data(), D.size())}});
    }
    Out["digests"] = List;
    if (Kind == RecordKind::Reference) {
      std::vector<bool> Mask = ReadMask(Kind);
      size_t NonZero = 0;
      // The condition is added as 0 or 1, so this counts the non-zero bytes outside the digests.
      for (size_t I = 0; I < Record.size(); I++) NonZero += (!Mask[I] && Record[I] != 0);
      Out["unread_bytes_not_zero"] = NonZero;
    }
    return Out;
  }
  SlotList List = DecodeSlotList(Record);
  size_t Read = std::min<size_t>(List.Count, OEM_TPM_NV2_ENTRIES);
  nlohmann::json Entries = nlohmann::json::array();
  for (size_t K = 0; K < Read; K++) {
    const SlotEntry &E = List.Entries[K];
    Entries.push_back({{"index", K},
                       {"controller", E.Controller()},
                       {"slot", E.Slot()},
                       {"serial", text::Printable(E.Serial())},
                       {"key", HexSpaced(E.Key.data(), E.Key.size())},
                       {"serial_bytes", HexSpaced(E.SerialBytes.data(), E.SerialBytes.size())},
                       {"key_well_formed", E.KeyWellFormed()}});
  }
  size_t Stale = 0;
  for (size_t K = Read; K < OEM_TPM_NV2_ENTRIES; K++) Stale += !EntryEmpty(List.Entries[K]);
  Out["count"] = List.Count;
  // Differs from "count" when the stored count exceeds the table, so a reader can notice that case
  // by comparing the two.
  Out["entries_read"] = Read;
  Out["entries"] = Entries;
  Out["unread_entries_not_empty"] = Stale;
  return Out;
}

}  // namespace records
