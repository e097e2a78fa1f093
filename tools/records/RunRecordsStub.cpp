// Placeholder bodies until the decoders and the provisioning land.
#include "RunRecords.h"

namespace records {

// Gives each records function below a body that throws RecordError through NotYet, with the
// function's name leading the message. The arguments are left unnamed and unread, so a call fails
// the same way whatever its input, and no TPM engine or file is touched. Since NotYet is
// [[noreturn]], functions that return a value or a reference need no return statement. A caller
// meets the failure as an exception at the call itself, not as an empty result.
[[noreturn]] static void NotYet(const char *What) { throw RecordError(std::string(What) + ": not built yet"); }

Bytes ParseHex(const std::string &) { NotYet("ParseHex"); }
std::string HexSpaced(const uint8_t *, size_t) { NotYet("HexSpaced"); }
std::string HexString(const uint8_t *, size_t) { NotYet("HexString"); }
Digest ParseDigest(const std::string &) { NotYet("ParseDigest"); }
std::string TpmResponseCodeName(uint32_t) { NotYet("TpmResponseCodeName"); }
// The throw comes before any reference is formed, so no static table has to exist for this or the
// other reference-returning lookups.
const std::vector<MetricInfo> &Metrics() { NotYet("Metrics"); }
uint8_t MetricByName(const std::string &) { NotYet("MetricByName"); }
const RecordInfo &Info(RecordKind) { NotYet("Info"); }
const std::vector<RecordInfo> &AllRecords() { NotYet("AllRecords"); }
RecordKind RecordByName(const std::string &) { NotYet("RecordByName"); }
// Member functions pass only their own name, so the text reads "Serial: not built yet" with no
// class in front.
std::string SlotEntry::Serial() const { NotYet("Serial"); }
bool SlotEntry::KeyWellFormed() const { NotYet("KeyWellFormed"); }
SlotEntry MakeSlotEntry(uint8_t, uint8_t, const std::string &) { NotYet("MakeSlotEntry"); }
Bytes EncodeReference(const MetricDigests &, uint8_t) { NotYet("EncodeReference"); }
Bytes EncodeCurrent(const MetricDigests &) { NotYet("EncodeCurrent"); }
MetricDigests DecodeDigests(RecordKind, const Bytes &) { NotYet("DecodeDigests"); }
Bytes EncodeSlotList(const std::vector<SlotEntry> &) { NotYet("EncodeSlotList"); }
SlotList DecodeSlotList(const Bytes &) { NotYet("DecodeSlotList"); }
std::vector<SlotEntry> ParseDiskInventory(const Bytes &) { NotYet("ParseDiskInventory"); }
std::vector<std::string> RecordLines(RecordKind, const Bytes &) { NotYet("RecordLines"); }
nlohmann::json RecordJson(RecordKind, const Bytes &) { NotYet("RecordJson"); }
std::vector<MetricComparison> CompareDigests(const MetricDigests &, const MetricDigests &) { NotYet("CompareDigests"); }
BmcRequest DecodeBmcRequest(const Bytes &) { NotYet("DecodeBmcRequest"); }
BmcRequest DecodeBmcRequestHex(const std::string &) { NotYet("DecodeBmcRequestHex"); }
std::vector<std::string> BmcRequestLines(const BmcRequest &) { NotYet("BmcRequestLines"); }
nlohmann::json BmcRequestJson(const BmcRequest &) { NotYet("BmcRequestJson"); }
IndexState ReadIndexState(emu::TpmEngine &, RecordKind) { NotYet("ReadIndexState"); }
// Throwing matters even where nothing is returned: a silent return would tell the caller that the
// index had been defined.
void DefineIndex(emu::TpmEngine &, RecordKind) { NotYet("DefineIndex"); }
void UndefineIndex(emu::TpmEngine &, RecordKind) { NotYet("UndefineIndex"); }
std::vector<ProvisionStep> PrepareRunIndices(emu::TpmEngine &) { NotYet("PrepareRunIndices"); }
Bytes ReadRecord(emu::TpmEngine &, RecordKind) { NotYet("ReadRecord"); }
void WriteRecord(emu::TpmEngine &, RecordKind, const Bytes &) { NotYet("WriteRecord"); }
GoldenState CaptureGoldenState(emu::TpmEngine &, const Bytes &) { NotYet("CaptureGoldenState"); }
void SetReferenceDigest(emu::TpmEngine &, uint8_t, const std::optional<Digest> &) { NotYet("SetReferenceDigest"); }
void SetSlotEntry(emu::TpmEngine &, const SlotEntry &) { NotYet("SetSlotEntry"); }
void ClearSlotEntry(emu::TpmEngine &, uint8_t, uint8_t) { NotYet("ClearSlotEntry"); }
// The path is not opened, so a missing file and a present one give the same error.
Bytes ReadRecordFromStateFile(const std::string &, RecordKind) { NotYet("ReadRecordFromStateFile"); }

}  // namespace records
