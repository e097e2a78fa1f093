// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TCG crypto-agile event log (EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) the TCG2
// device keeps: a TCG_PCR_EVENT "Spec ID Event03" header (EV_NO_ACTION,
// PCR 0, SHA-1-sized zero digest) naming the algorithms, then one
// TCG_PCR_EVENT2 per measurement. All fields little-endian, as the log
// format defines.
//
// The log lives in one fixed block allocated up front, as the firmware's log
// area does, so the addresses GetEventLog hands out stay valid. An event that
// does not fit is dropped and the log is marked truncated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace emu::tpm {

struct EventDigest {
  uint16_t AlgId;
  std::vector<uint8_t> Digest;
};

// One logged measurement, as a test wants to see it.
struct LoggedEvent {
  uint32_t PcrIndex;
  uint32_t EventType;
  std::vector<EventDigest> Digests;
  std::vector<uint8_t> Data;
  size_t Offset;  // of its TCG_PCR_EVENT2 in the log
};

constexpr uint32_t kEvNoAction = 0x00000003;
constexpr uint32_t kPlatformClassServer = 1;

class Tcg2EventLog {
 public:
  // Algorithms: (TPM_ALG_xxx, digest size) of every bank each event carries.
  Tcg2EventLog(size_t Capacity, const std::vector<std::pair<uint16_t, uint16_t>> &Algorithms);

  // Appends a TCG_PCR_EVENT2. Digests must match the header's algorithms.
  // Returns false, and marks the log truncated, when the event does not fit.
  bool Append(uint32_t PcrIndex, uint32_t EventType, const std::vector<EventDigest> &Digests,
              const uint8_t *Data, size_t Length);

  const uint8_t *Data() const { return mArea.get(); }
  size_t Size() const { return mSize; }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(mArea.get(), mArea.get() + mSize); }
  // Offset of the last entry: the header while no event has been logged.
  size_t LastEntryOffset() const { return mLastEntry; }
  bool Truncated() const { return mTruncated; }
  const std::vector<LoggedEvent> &Events() const { return mEvents; }

  // Replaces Path whole with the log bytes; false when it cannot (Path not
  // a regular file, an I/O failure).
  bool WriteToFile(const std::string &Path) const;

 private:
  bool Put(const std::vector<uint8_t> &Entry);

  std::unique_ptr<uint8_t[]> mArea;
  size_t mCapacity;
  size_t mSize = 0;
  size_t mLastEntry = 0;
  bool mTruncated = false;
  std::vector<LoggedEvent> mEvents;
};

}  // namespace emu::tpm
