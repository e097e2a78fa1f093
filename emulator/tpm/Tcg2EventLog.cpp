// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building the crypto-agile event log.
#include "Emulator/Tcg2EventLog.h"

#include <cstring>

#include "ToolFiles.h"

namespace emu::tpm {

namespace {

// Builds a TCG2 event log in one fixed-size memory area. LeWriter serialises each entry as packed
// little-endian bytes, and Put copies the finished entry into the area whole or not at all. The
// constructor writes the Spec ID entry first, because a reader needs its algorithm list to parse
// the digests that follow. Append then adds events and keeps a parsed copy of each one that
// fitted, and WriteToFile saves the used part.
class LeWriter {
 public:
  LeWriter &U8(uint8_t V) {
    mBytes.push_back(V);
    return *this;
  }
  LeWriter &U16(uint16_t V) { return U8(static_cast<uint8_t>(V)).U8(static_cast<uint8_t>(V >> 8)); }
  LeWriter &U32(uint32_t V) { return U16(static_cast<uint16_t>(V)).U16(static_cast<uint16_t>(V >> 16)); }
  LeWriter &Raw(const void *Data, size_t Length) {
    const uint8_t *P = static_cast<const uint8_t *>(Data);
    mBytes.insert(mBytes.end(), P, P + Length);
    return *this;
  }
  LeWriter &Zeros(size_t Length) {
    mBytes.insert(mBytes.end(), Length, 0);
    return *this;
  }
  std::vector<uint8_t> &Bytes() { return mBytes; }

 private:
  std::vector<uint8_t> mBytes;
};

// TCG_EfiSpecIDEventStruct of the PC Client Platform Firmware Profile.
constexpr char kSpecIdSignature[16] = "Spec ID Event03";
constexpr uint8_t kSpecVersionMinor = 0;
constexpr uint8_t kSpecVersionMajor = 2;
constexpr uint8_t kSpecErrata = 2;  // profile revision 1.05
constexpr uint8_t kUintnSize64 = 2;  // UINTN is 8 bytes
constexpr size_t kSha1DigestSize = 20;

}  // namespace

Tcg2EventLog::Tcg2EventLog(size_t Capacity, const std::vector<std::pair<uint16_t, uint16_t>> &Algorithms)
    : mArea(new uint8_t[Capacity]()), mCapacity(Capacity) {
  LeWriter SpecId;
  SpecId.Raw(kSpecIdSignature, sizeof(kSpecIdSignature))
      .U32(kPlatformClassServer)
      .U8(kSpecVersionMinor)
      .U8(kSpecVersionMajor)
      .U8(kSpecErrata)
      .U8(kUintnSize64)
      .U32(static_cast<uint32_t>(Algorithms.size()));
  for (const auto &A : Algorithms) SpecId.U16(A.first).U16(A.second);
  SpecId.U8(0);  // vendorInfoSize

  LeWriter Header;
  // This first entry has the older SHA-1 layout: PCR 0, event type, a 20-byte zero digest, data
  // size. With two algorithms the data is 37 bytes and the entry 32 + 37 = 69.
  Header.U32(0).U32(kEvNoAction).Zeros(kSha1DigestSize).U32(static_cast<uint32_t>(SpecId.Bytes().size()));
  Header.Raw(SpecId.Bytes().data(), SpecId.Bytes().size());
  Put(Header.Bytes());
}

bool Tcg2EventLog::Put(const std::vector<uint8_t> &Entry) {
  // Comparing with the space left avoids overflow in a sum. With 100 bytes of capacity and 69
  // used, 31 more fit and 32 do not.
  if (Entry.size() > mCapacity - mSize) {
    mTruncated = true;
    return false;
  }
  std::memcpy(mArea.get() + mSize, Entry.data(), Entry.size());
  // Must be taken before mSize grows, as it is the offset where this entry starts.
  mLastEntry = mSize;
  mSize += Entry.size();
  return true;
}

bool Tcg2EventLog::Append(uint32_t PcrIndex, uint32_t EventType, const std::vector<EventDigest> &Digests,
                          const uint8_t *Data, size_t Length) {
  LeWriter Event;
  Event.U32(PcrIndex).U32(EventType).U32(static_cast<uint32_t>(Digests.size()));
  for (const EventDigest &D : Digests) Event.U16(D.AlgId).Raw(D.Digest.data(), D.Digest.size());
  Event.U32(static_cast<uint32_t>(Length)).Raw(Data, Length);
  // Saved now because Put moves mSize past the entry.
  const size_t Offset = mSize;
  if (!Put(Event.Bytes())) return false;
  mEvents.push_back({PcrIndex, EventType, Digests, std::vector<uint8_t>(Data, Data + Length), Offset});
  return true;
}

bool Tcg2EventLog::WriteToFile(const std::string &Path) const {
  try {
    // Writes the mSize bytes in use, not the whole capacity.
    toolfiles::ReplaceFileWhole(Path, mArea.get(), mSize, toolfiles::SharedMode(), "event log");
    return true;
  } catch (const toolfiles::FileError &) {
    return false;
  }
}

}  // namespace emu::tpm
