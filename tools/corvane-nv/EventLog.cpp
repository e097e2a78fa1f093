// SPDX-License-Identifier: BSD-2-Clause-Patent
// Parse and PCR 6 replay of a crypto-agile event log (TCG PC Client
// platform firmware profile: a TCG_PCR_EVENT "Spec ID Event03" header naming
// the banks, then TCG_PCR_EVENT2 records), hashing with OpenSSL.
#include "EventLog.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "ToolError.h"
#include "ToolFiles.h"

namespace corvanenv {

namespace {

constexpr uint32_t kEvNoAction = 0x00000003;
constexpr char kSpecIdSignature[] = "Spec ID Event03";

/** The OpenSSL digest of a TPM_ALG_ID; none for an algorithm it does not replay. */
const EVP_MD *Digest(uint16_t Alg) {
  switch (Alg) {
    case 0x0004:
      return EVP_sha1();
    case 0x000B:
      return EVP_sha256();
    case 0x000C:
      return EVP_sha384();
    case 0x000D:
      return EVP_sha512();
    case 0x0012:
      return EVP_sm3();
    default:
      return nullptr;
  }
}

// A bounded little-endian reader over the log; every read past the end
// makes the log malformed.
class LogReader {
 public:
  LogReader(const Bytes &Data, const std::string &Path) : mData(Data), mPath(Path) {}
  /** Little-endian fields; each read past the end refuses the log. */
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint8_t U8() { return static_cast<uint8_t>(Le(1)); }
  /** The next Count bytes. */
  Bytes Take(size_t Count) {
    Need(Count);
    Bytes Out(mData.begin() + mAt, mData.begin() + mAt + Count);
    mAt += Count;
    return Out;
  }
  /** Steps over Count bytes. */
  void Skip(size_t Count) {
    Need(Count);
    mAt += Count;
  }
  bool AtEnd() const { return mAt == mData.size(); }
  size_t Offset() const { return mAt; }

 private:
  /** Refuses the log when fewer than Count bytes are left. */
  void Need(size_t Count) {
    if (mData.size() - mAt < Count) {
      BadInput(mPath + ": not a TCG event log: it ends inside a record at offset " + std::to_string(mAt));
    }
  }
  /** A little-endian value of Count bytes. */
  uint64_t Le(size_t Count) {
    Need(Count);
    uint64_t Value = 0;
    for (size_t I = 0; I < Count; I++) Value |= uint64_t(mData[mAt + I]) << (8 * I);
    mAt += Count;
    return Value;
  }
  const Bytes &mData;
  const std::string &mPath;
  size_t mAt = 0;
};

/** Data hashed with the bank's algorithm. */
Bytes HashOf(const Bytes &Data, uint16_t Alg) {
  Bytes Out(EVP_MAX_MD_SIZE, 0);
  unsigned Length = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Length, Digest(Alg), nullptr);
  Out.resize(Length);
  return Out;
}

}  // namespace

std::string AlgorithmName(uint16_t Alg) {
  switch (Alg) {
    case 0x0004:
      return "sha1";
    case 0x000B:
      return "sha256";
    case 0x000C:
      return "sha384";
    case 0x000D:
      return "sha512";
    case 0x0012:
      return "sm3_256";
    default:
      return text::Hex(Alg, 4);
  }
}

Pcr6Log ReadPcr6Log(const std::string &Path) {
  // Firmware sets aside 64 KiB to 1 MiB for the TCG log (EDK II's
  // PcdTcgLogAreaMinLen is 64 KiB); 8 MiB is far above any boot's.
  constexpr size_t kMaxEventLogBytes = 8u << 20;
  Bytes File;
  try {
    File = toolfiles::ReadRegularFile(Path, kMaxEventLogBytes, "event log");
  } catch (const toolfiles::FileError &Error) {
    BadInput(Path + ": the event log cannot be read: " + Error.Reason());
  }
  return ParsePcr6Log(File, Path);
}

Pcr6Log ParsePcr6Log(const Bytes &File, const std::string &Path) {
  LogReader R(File, Path);

  // The header event, in the SHA-1 layout: PCR, type, 20-byte digest, data.
  uint32_t HeaderPcr = R.U32();
  uint32_t HeaderType = R.U32();
  R.Skip(20);
  uint32_t HeaderSize = R.U32();
  Bytes Header = R.Take(HeaderSize);
  if (HeaderPcr != 0 || HeaderType != kEvNoAction || Header.size() < 28 ||
      std::memcmp(Header.data(), kSpecIdSignature, sizeof kSpecIdSignature) != 0) {
    BadInput(Path + ": not a crypto-agile TCG event log (no \"Spec ID Event03\" header)");
  }
  LogReader H(Header, Path);
  H.Skip(16 + 4 + 4);  // signature, platform class, versions and uintn size
  uint32_t AlgCount = H.U32();
  std::map<uint16_t, uint16_t> Sizes;
  for (uint32_t I = 0; I < AlgCount; I++) {
    uint16_t Alg = H.U16();
    Sizes[Alg] = H.U16();
  }
  if (Sizes.empty()) BadInput(Path + ": the event log header names no digest algorithm");

  Pcr6Log Out;
  for (const auto &[Alg, Size] : Sizes) {
    if (Digest(Alg) == nullptr) continue;
    // A bank whose digests are not its algorithm's size could never replay.
    if (Size != static_cast<size_t>(EVP_MD_size(Digest(Alg)))) {
      BadInput(Path + ": the event log header gives " + AlgorithmName(Alg) + " digests of " + std::to_string(Size) +
               " bytes, not " + std::to_string(EVP_MD_size(Digest(Alg))));
    }
    Out.Replayed[Alg] = Bytes(Size, 0);
  }
  if (Out.Replayed.empty()) {
    BadInput(Path +
             ": the event log holds no digest bank this tool can hash (sha1, sha256, sha384, sha512, sm3_256), "
             "so its events cannot be checked");
  }
  while (!R.AtEnd()) {
    size_t Start = R.Offset();
    uint32_t Pcr = R.U32();
    uint32_t Type = R.U32();
    uint32_t Count = R.U32();
    std::map<uint16_t, Bytes> Digests;
    for (uint32_t I = 0; I < Count; I++) {
      uint16_t Alg = R.U16();
      auto Size = Sizes.find(Alg);
      if (Size == Sizes.end()) {
        BadInput(Path + ": event at offset " + std::to_string(Start) + " carries a digest of algorithm " +
                 text::Hex(Alg, 4) + ", which the header does not name");
      }
      Digests[Alg] = R.Take(Size->second);
    }
    Bytes Data = R.Take(R.U32());
    if (Pcr != kInventoryPcr || Type == kEvNoAction) continue;
    for (auto &[Alg, Value] : Out.Replayed) {
      auto Measured = Digests.find(Alg);
      if (Measured == Digests.end()) {
        BadInput(Path + ": PCR 6 event at offset " + std::to_string(Start) + " has no " + AlgorithmName(Alg) +
                 " digest");
      }
      // The digests replay into the PCR whatever the data says, so data
      // swapped under kept digests would pass the replay: each event's data
      // must hash to its own digest in every bank.
      if (HashOf(Data, Alg) != Measured->second) {
        BadInput(Path + ": PCR 6 event at offset " + std::to_string(Start) + " (type " + text::Hex(Type, 8) +
                 "): its data does not hash to its " + AlgorithmName(Alg) +
                 " digest; the log contradicts itself and is not used");
      }
      Bytes Extend = Value;
      Extend.insert(Extend.end(), Measured->second.begin(), Measured->second.end());
      Value = HashOf(Extend, Alg);
    }
    Out.Events.push_back({Start, Type, Data});
    if (Type == kInventoryEventType) {
      if (Out.Inventory)
        BadInput(Path + ": more than one disk-inventory event (type 0x80001000) in PCR 6, the second at offset " +
                 std::to_string(Start) + "; one boot has one");
      Out.Inventory = Data;
    }
  }
  return Out;
}

bool InventoryMatchesDigest(const Bytes &Inventory, const rec::Digest &SnHash) {
  for (const EVP_MD *Md : {EVP_sm3(), EVP_sha256()}) {
    rec::Digest D{};
    unsigned Length = 0;
    EVP_Digest(Inventory.data(), Inventory.size(), D.data(), &Length, Md, nullptr);
    if (Length == D.size() && D == SnHash) return true;
  }
  return false;
}

bool InventoryMeasured(const rec::Digest &SnHash) {
  const bool Zero = std::all_of(SnHash.begin(), SnHash.end(), [](uint8_t B) { return B == 0; });
  return !Zero && !InventoryMatchesDigest(Bytes(), SnHash);
}

std::optional<Bytes> InventoryOfSnHash(const Pcr6Log &Log, const rec::Digest &SnHash, const std::string &Path) {
  if (!InventoryMeasured(SnHash)) return std::nullopt;
  std::vector<const Pcr6Event *> Holding;
  for (const Pcr6Event &E : Log.Events) {
    if (InventoryMatchesDigest(E.Data, SnHash)) Holding.push_back(&E);
  }
  if (Holding.size() > 1) {
    std::string Offsets;
    for (const Pcr6Event *E : Holding) Offsets += (Offsets.empty() ? "" : " and ") + std::to_string(E->Offset);
    BadInput(Path + ": the PCR 6 events at offsets " + Offsets +
             " each hold the inventory the current record's SnHash was measured from; one boot measures it once");
  }
  if (Holding.size() == 1 && Holding.front()->Type != kInventoryEventType) {
    BadInput(Path + ": the PCR 6 event at offset " + std::to_string(Holding.front()->Offset) +
             " holds the inventory the current record's SnHash was measured from, but its type is " +
             text::Hex(Holding.front()->Type, 8) + ", not " + text::Hex(kInventoryEventType, 8) +
             " (no digest covers the type: the log was changed) and is not used");
  }
  if (Holding.empty()) {
    if (Log.Inventory) {
      RuntimeFailure(Path +
                     ": the log's disk inventory is not the one the current record's SnHash was measured "
                     "from; give the log of the boot that wrote MetricCurrentRecord");
    }
    BadInput(Path +
             ": no PCR 6 event holds the inventory the current record's SnHash was measured from (the run measured "
             "one); a log without it is not the log of that boot and is not used");
  }
  return Holding.front()->Data;
}

std::optional<std::string> ReplayDifference(const Pcr6Log &Log, const std::map<uint16_t, Bytes> &TpmPcr6,
                                            const std::string &Path) {
  size_t Compared = 0;
  for (const auto &[Alg, Value] : Log.Replayed) {
    auto Tpm = TpmPcr6.find(Alg);
    if (Tpm == TpmPcr6.end()) continue;
    Compared++;
    if (Tpm->second != Value) {
      return "PCR 6 (" + AlgorithmName(Alg) + ") from its events is " + rec::HexString(Value) + ", the TPM holds " +
             rec::HexString(Tpm->second);
    }
  }
  if (Compared == 0)
    RuntimeFailure(Path + ": none of the log's digest banks is allocated in the TPM; PCR 6 cannot be compared");
  return std::nullopt;
}

EventList ParseEventLog(const Bytes &File, const std::string &Path) {
  LogReader R(File, Path);
  R.U32();  // the header event's PCR and type, checked with its data
  uint32_t HeaderType = R.U32();
  R.Skip(20);
  Bytes Header = R.Take(R.U32());
  if (HeaderType != kEvNoAction || Header.size() < 28 ||
      std::memcmp(Header.data(), kSpecIdSignature, sizeof kSpecIdSignature) != 0) {
    BadInput(Path + ": not a crypto-agile TCG event log (no \"Spec ID Event03\" header)");
  }
  LogReader H(Header, Path);
  H.Skip(16 + 4 + 4);
  EventList Out;
  for (uint32_t I = 0, Count = H.U32(); I < Count; I++) {
    uint16_t Alg = H.U16();
    Out.Banks[Alg] = H.U16();
  }
  if (Out.Banks.empty()) BadInput(Path + ": the event log header names no digest algorithm");
  while (!R.AtEnd()) {
    LogEvent E;
    E.Offset = R.Offset();
    E.Pcr = R.U32();
    E.Type = R.U32();
    for (uint32_t I = 0, Count = R.U32(); I < Count; I++) {
      uint16_t Alg = R.U16();
      auto Size = Out.Banks.find(Alg);
      if (Size == Out.Banks.end()) {
        BadInput(Path + ": event at offset " + std::to_string(E.Offset) + " carries a digest of algorithm " +
                 text::Hex(Alg, 4) + ", which the header does not name");
      }
      // One digest per bank: a second would let the replay and the data check read different ones.
      if (E.Digests.count(Alg) != 0) {
        BadInput(Path + ": event at offset " + std::to_string(E.Offset) + " carries two " + AlgorithmName(Alg) +
                 " digests");
      }
      E.Digests[Alg] = R.Take(Size->second);
    }
    E.Data = R.Take(R.U32());
    Out.Events.push_back(std::move(E));
  }
  return Out;
}

namespace {

/**
  The bank's digest, fetched from OpenSSL's provider once: the implicit
  fetch of EVP_sha256() and friends takes a lock on every use, and a
  verifier's threads then wait on each other instead of hashing.
**/
const EVP_MD *FetchedDigest(uint16_t Alg) {
  // Never destroyed: the digests stay OpenSSL's until the process ends.
  static const std::map<uint16_t, const EVP_MD *> *const kFetched = [] {
    auto *Out = new std::map<uint16_t, const EVP_MD *>;
    for (uint16_t A : {0x0004, 0x000B, 0x000C, 0x000D, 0x0012}) {
      const EVP_MD *Fetched = EVP_MD_fetch(nullptr, EVP_MD_get0_name(Digest(A)), nullptr);
      (*Out)[A] = Fetched != nullptr ? Fetched : Digest(A);
    }
    return Out;
  }();
  auto Found = kFetched->find(Alg);
  return Found == kFetched->end() ? nullptr : Found->second;
}

Bytes FetchedHash(const uint8_t *Data, size_t Size, const EVP_MD *Md) {
  Bytes Out(EVP_MAX_MD_SIZE, 0);
  unsigned Length = 0;
  EVP_Digest(Data, Size, Out.data(), &Length, Md, nullptr);
  Out.resize(Length);
  return Out;
}

}  // namespace

Bytes EventDigestOf(const Bytes &Data, uint16_t Alg) {
  const EVP_MD *Md = FetchedDigest(Alg);
  if (Md == nullptr) return {};
  return FetchedHash(Data.data(), Data.size(), Md);
}

Bytes ExtendedPcr(const Bytes &Value, const Bytes &Digest, uint16_t Alg) {
  uint8_t Extend[2 * EVP_MAX_MD_SIZE];
  if (Value.size() + Digest.size() > sizeof Extend) BadInput("a PCR value or digest longer than its bank's");
  std::memcpy(Extend, Value.data(), Value.size());
  std::memcpy(Extend + Value.size(), Digest.data(), Digest.size());
  return FetchedHash(Extend, Value.size() + Digest.size(), FetchedDigest(Alg));
}

}  // namespace corvanenv
