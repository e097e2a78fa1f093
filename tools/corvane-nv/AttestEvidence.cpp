// SPDX-License-Identifier: BSD-2-Clause-Patent
// The evidence container: items in, items out, every length bounded.
#include "AttestEvidence.h"

#include <cstring>

namespace attest {

namespace {

// Packs attestation evidence into one byte string and parses it back. After the magic and a
// version come items, each a two-byte tag, a four-byte length and a payload, all big-endian.
// EncodeEvidence writes them in a fixed order, while DecodeEvidence takes any order but lets only
// NV records repeat. Decoding uses one Reader for the framing and a second for each payload, which
// has to be used up exactly. Malformed input throws EvidenceError, mostly with its offset in the
// file.
constexpr char kMagic[8] = {'C', 'V', 'E', 'V', 'I', 'D', 'N', 'C'};
constexpr uint16_t kVersion = 1;
// The values run from 1 to kNvRecord without gaps, and DecodeEvidence relies on that for its range
// test and for the size of Seen. Its switch treats a tag without a case of its own as an NV
// record, so a new tag needs a case there.
enum Tag : uint16_t { kAkPublic = 1, kQuote = 2, kPcrValues = 3, kEventLog = 4, kNvRecord = 5 };

void PutBe(Bytes &Out, uint64_t Value, size_t Count) {
  // Emits the highest byte first: 0x0102 with Count 2 gives 01 02. Testing before the decrement
  // lets the unsigned index stop at zero.
  for (size_t I = Count; I-- > 0;) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

// Joins the parts into one payload without separators, so a decoder can split them only if each
// part carries its own length. Their total has to fit the four-byte length field.
void PutItem(Bytes &Out, uint16_t Tag, const std::vector<const Bytes *> &Parts) {
  size_t Length = 0;
  for (const Bytes *P : Parts) Length += P->size();
  PutBe(Out, Tag, 2);
  PutBe(Out, Length, 4);
  for (const Bytes *P : Parts) Out.insert(Out.end(), P->begin(), P->end());
}

// A bounded big-endian reader; a read past the end throws naming the offset.
class Reader {
 public:
  // Keeps a pointer and copies nothing, so the bytes must outlive the Reader. Base is the position
  // of Data in the file and serves only error messages.
  Reader(const uint8_t *Data, size_t Size, size_t Base) : mData(Data), mSize(Size), mBase(Base) {}
  uint64_t Be(size_t Count) {
    Need(Count, "a field");
    uint64_t Value = 0;
    for (size_t I = 0; I < Count; I++) Value = Value << 8 | mData[mAt + I];
    mAt += Count;
    return Value;
  }
  Bytes Take(size_t Count, const char *What) {
    Need(Count, What);
    Bytes Out(mData + mAt, mData + mAt + Count);
    mAt += Count;
    return Out;
  }
  // A TPM2B (u16 size and payload), kept marshalled.
  Bytes Tpm2b(const char *What) {
    Need(2, What);
    // Peeks at the size without moving on, so that Take copies the prefix along with the payload:
    // 00 03 AA BB CC comes back as all five bytes.
    const size_t Size = static_cast<size_t>(mData[mAt]) << 8 | mData[mAt + 1];
    return Take(2 + Size, What);
  }
  // A TPMT_SIGNATURE, kept marshalled: its length follows from its algorithm.
  Bytes Signature() {
    const size_t Start = mAt;
    const uint16_t Alg = static_cast<uint16_t>(Be(2));
    switch (Alg) {
      case 0x0014:  // RSASSA
      case 0x0016:  // RSAPSS
        // Steps over the hash algorithm; only the position matters, as the bytes are copied from
        // Start at the end.
        Be(2);
        Tpm2b("an RSA signature");
        break;
      case 0x0018:  // ECDSA
      case 0x001A:  // ECDAA
      case 0x001B:  // SM2
      case 0x001C:  // ECSCHNORR
        Be(2);
        Tpm2b("an ECC signature r");
        Tpm2b("an ECC signature s");
        break;
      default:
        throw EvidenceError("evidence offset " + std::to_string(mBase + Start) + ": signature algorithm " +
                            std::to_string(Alg) + " is not one this format carries");
    }
    return Bytes(mData + Start, mData + mAt);
  }
  bool AtEnd() const { return mAt == mSize; }
  size_t Offset() const { return mBase + mAt; }

 private:
  void Need(size_t Count, const char *What) {
    // mAt never exceeds mSize, so the subtraction cannot wrap, whereas mAt + Count could overflow
    // for a huge Count.
    if (mSize - mAt < Count) {
      throw EvidenceError("evidence offset " + std::to_string(mBase + mAt) + ": it ends inside " + What);
    }
  }
  const uint8_t *mData;
  size_t mSize, mBase, mAt = 0;
};

}  // namespace

Bytes EncodeEvidence(const Evidence &E) {
  Bytes Out(kMagic, kMagic + sizeof kMagic);
  PutBe(Out, kVersion, 2);
  PutItem(Out, kAkPublic, {&E.AkPublic});
  PutItem(Out, kQuote, {&E.QuoteAttest, &E.QuoteSignature});
  PutItem(Out, kPcrValues, {&E.PcrValues});
  PutItem(Out, kEventLog, {&E.EventLog});
  for (const NvCertification &R : E.Records) PutItem(Out, kNvRecord, {&R.Public, &R.Contents, &R.Attest, &R.Signature});
  return Out;
}

Evidence DecodeEvidence(const Bytes &File) {
  Reader R(File.data(), File.size(), 0);
  if (File.size() < sizeof kMagic || std::memcmp(File.data(), kMagic, sizeof kMagic) != 0) {
    throw EvidenceError("not an evidence file (no \"CVEVIDNC\" at its start)");
  }
  R.Take(sizeof kMagic, "the magic");
  const uint64_t Version = R.Be(2);
  if (Version != kVersion) throw EvidenceError("evidence version " + std::to_string(Version) + ", this reader takes 1");
  Evidence E;
  // Indexed by tag, with slot 0 unused.
  bool Seen[kNvRecord + 1] = {};
  while (!R.AtEnd()) {
    const size_t At = R.Offset();
    const uint16_t Tag = static_cast<uint16_t>(R.Be(2));
    const size_t Length = static_cast<size_t>(R.Be(4));
    // The claimed length is checked against what remains before anything is copied, so a false
    // length cannot cause a large allocation.
    const Bytes Value = R.Take(Length, "an item");
    if (Tag < kAkPublic || Tag > kNvRecord) {
      throw EvidenceError("evidence offset " + std::to_string(At) + ": unknown item tag " + std::to_string(Tag));
    }
    if (Tag != kNvRecord && Seen[Tag]) {
      throw EvidenceError("evidence offset " + std::to_string(At) + ": a second item of tag " + std::to_string(Tag));
    }
    Seen[Tag] = true;
    // Six bytes of tag and length precede the payload. The first item starts at offset 10, after
    // magic and version, so its payload errors count from 16.
    Reader V(Value.data(), Value.size(), At + 6);
    switch (Tag) {
      case kAkPublic:
        E.AkPublic = V.Tpm2b("the AK public");
        break;
      case kQuote:
        E.QuoteAttest = V.Tpm2b("the quote");
        E.QuoteSignature = V.Signature();
        break;
      case kPcrValues:
        E.PcrValues = Value;
        // Moves V to its end, since this payload is kept whole and the check after the switch
        // expects nothing left over.
        V.Take(Value.size(), "");
        break;
      case kEventLog:
        E.EventLog = Value;
        V.Take(Value.size(), "");
        break;
      default: {
        NvCertification C;
        C.Public = V.Tpm2b("an NV public area");
        C.Contents = V.Tpm2b("an NV record's contents");
        C.Attest = V.Tpm2b("an NV certification");
        C.Signature = V.Signature();
        E.Records.push_back(std::move(C));
      }
    }
    if (!V.AtEnd()) {
      throw EvidenceError("evidence offset " + std::to_string(V.Offset()) + ": bytes after the item of tag " +
                          std::to_string(Tag));
    }
  }
  // Only the quote and the event log are required. The AK public, the PCR values and the records
  // may be missing, so callers must expect them empty.
  if (!Seen[kQuote]) throw EvidenceError("the evidence holds no quote");
  if (!Seen[kEventLog]) throw EvidenceError("the evidence holds no event log");
  return E;
}

Bytes Tpm2bPayload(const Bytes &Marshalled, const std::string &What) {
  // The length test comes first so that the subtraction cannot wrap. 00 02 AA BB passes, as 2
  // equals 4 - 2, and yields AA BB; missing or extra bytes throw.
  if (Marshalled.size() < 2 || (static_cast<size_t>(Marshalled[0]) << 8 | Marshalled[1]) != Marshalled.size() - 2) {
    throw EvidenceError(What + ": not a TPM2B");
  }
  return Bytes(Marshalled.begin() + 2, Marshalled.end());
}

}  // namespace attest
