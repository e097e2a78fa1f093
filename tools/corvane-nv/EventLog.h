// SPDX-License-Identifier: BSD-2-Clause-Patent
// A TCG crypto-agile event log (the firmware's log, as Linux exposes it in
// /sys/kernel/security/tpm0/binary_bios_measurements): its PCR 6 events
// replayed per bank, and the disk inventory Corvane extended into PCR 6.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Records.h"

namespace corvanenv {

constexpr uint32_t kInventoryEventType = 0x80001000;
constexpr uint32_t kInventoryPcr = 6;

// One PCR 6 event that extends the PCR (EV_NO_ACTION events do not).
struct Pcr6Event {
  size_t Offset = 0;  // in the log file
  uint32_t Type = 0;
  Bytes Data;
};

struct Pcr6Log {
  // PCR 6 replayed from every PCR 6 event, by TPM_ALG_ID, for each bank the log carries.
  std::map<uint16_t, Bytes> Replayed;
  // The data of the inventory event; none when the run extended none (no disks).
  std::optional<Bytes> Inventory;
  // Every PCR 6 event, in log order.
  std::vector<Pcr6Event> Events;
};

// Reads and replays the log file. Throws ToolError 2 when the file cannot be
// read or is not a well-formed crypto-agile log, holds more than one
// inventory event, names no bank this tool can hash, or has a PCR 6 event
// whose data does not hash to its own digest in every bank (a log that
// contradicts itself is unusable input; the offset of the event is named).
Pcr6Log ReadPcr6Log(const std::string &Path);
// The same over the log's bytes; Path only names the log in messages.
Pcr6Log ParsePcr6Log(const Bytes &File, const std::string &Path);

// The inventory event found by its content: the one PCR 6 event whose data
// hashes (SM3 or SHA-256, the run's two policies) to SnHash. None when
// SnHash is the hash of no data or all zero (the run measured no inventory,
// or never ran). Throws ToolError 2, naming the offsets, when two events hold
// it or the one that does is not of the inventory type (a retyped event is
// covered by no digest); 2 when no event holds it and the log has no
// inventory event at all; 1 when the log's inventory event is another's (a
// log of another boot).
std::optional<Bytes> InventoryOfSnHash(const Pcr6Log &Log, const rec::Digest &SnHash, const std::string &Path);
// SnHash shows an inventory was measured: neither all zero nor the hash of no data.
bool InventoryMeasured(const rec::Digest &SnHash);
// Data hashes to SnHash under SM3 or SHA-256.
bool InventoryMatchesDigest(const Bytes &Inventory, const rec::Digest &SnHash);

// How the replayed banks differ from the TPM's PCR 6 ("PCR 6 (sha256) from
// its events is ..., the TPM holds ..."); none when every bank in both is
// equal. Throws ToolError 1 when no bank is in both.
std::optional<std::string> ReplayDifference(const Pcr6Log &Log, const std::map<uint16_t, Bytes> &TpmPcr6,
                                            const std::string &Path);

// One TCG_PCR_EVENT2 of a log, as it stands (its data not yet checked).
struct LogEvent {
  size_t Offset = 0;
  uint32_t Pcr = 0;
  uint32_t Type = 0;
  std::map<uint16_t, Bytes> Digests;  // by TPM_ALG_ID
  Bytes Data;
};

struct EventList {
  // The digest size of every bank the header names, by TPM_ALG_ID.
  std::map<uint16_t, uint16_t> Banks;
  std::vector<LogEvent> Events;  // the header event excluded
};

// Every event of a crypto-agile log, for a verifier that replays any PCR.
// Throws ToolError 2 for a log that is not well formed (as ParsePcr6Log);
// checks no event's data.
EventList ParseEventLog(const Bytes &File, const std::string &Path);
// The digest of Data in the bank Alg; empty for a bank this tool cannot hash.
Bytes EventDigestOf(const Bytes &Data, uint16_t Alg);
// Value extended by Digest in the bank Alg (Alg must be one this tool hashes).
Bytes ExtendedPcr(const Bytes &Value, const Bytes &Digest, uint16_t Alg);

// "sha256" for 0x000B, and so on.
std::string AlgorithmName(uint16_t Alg);

}  // namespace corvanenv
