// SPDX-License-Identifier: BSD-2-Clause-Patent
// A server's boots judged from its TPM's quote:
// - the records and the disk inventory come from emulated boots (the real
//   driver code): the factory's first boot and capture, then a clean boot, a
//   boot with db changed, the same after the reference was rewritten with
//   the CMOS copy (the boot reports nothing), and a boot with a disk swapped;
// - each boot's log, with the platform's own measurements of PCRs 1, 5 and 7
//   added, is extended into swtpm's PCRs, its records written there, and
//   corvane-nv attest quote takes the evidence; corvane-verify judges it
//   against the golden evidence, and tpm2_checkquote accepts the quote;
// - every field of the evidence forged in turn, each refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "AttestEvidence.h"
#include "AttestFixture.h"
#include "EventLog.h"
#include "Verify.h"

namespace {

using qemu_boot::Bytes;
using qemu_boot::Quote;
using qemu_boot::ReadBytes;
using qemu_boot::RunCommand;
using qemu_boot::WriteBytes;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// SOURCE_DIR, like CORVANE_NV, EMUBOOT, NV_HELPER and CORVANE_VERIFY further down, is a macro the
// build must supply. The trailing slash matters because scenario file names are appended directly.
const std::string kExamples = std::string(SOURCE_DIR) + "/examples/";
using namespace attest_fixture;

// One emulated boot's outcome.
struct Boot {
  // Type 3 entries are already filtered out. QuoteBoot extends every PCR 6 event it is given, so
  // whatever is kept here ends up both in the quoted log and in swtpm's PCR. The last entry is the
  // inventory event, which some tests reach with back().
  std::vector<corvanenv::LogEvent> Pcr6;  // Corvane's events
  // Raw contents of NV indices 0x01800107, 0x01800110 and 0x01800108. QuoteBoot writes its records
  // to the same indices by position, so Evidence must pass them in this order.
  Bytes Reference, Current, Slots;        // the records after it
  std::vector<std::string> Reported;      // its texts to the BMC
};

// All cases share one set of emulated boots, two running swtpm servers and one golden evidence,
// built once because each step launches external programs. Evidence turns a named boot into a
// quote on a server, and Verify has the command-line verifier judge the resulting file against the
// golden one. Since the directory and the servers are shared, a case that changes an NV index or a
// key file has to put it back, and a case that needs its own evidence file passes its own name.
class Attestation : public ::testing::Test {
 protected:
  // Order matters throughout: the boots run one after another on a single state file, each
  // starting from what the previous one left. The servers can only be quoted once their indices
  // are defined and an AK is enrolled, and the golden evidence needs both the boots and the
  // servers.
  static void SetUpTestSuite() {
    // An absent tool is not a failure. Returning here leaves This, Other and Dir unset, which
    // SetUp and TearDownTestSuite both allow for.
    if (RunCommand("command -v swtpm && command -v swtpm_setup && command -v tpm2_checkquote").ExitCode != 0) {
      Missing = true;
      return;
    }
    // The process id keeps concurrent runs apart, and the removal below clears anything an earlier
    // process with the same id left behind.
    Dir = fs::temp_directory_path() / ("corvane-attest-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    // The emulated machine: define, first boot, capture (the factory).
    const std::string State = (Dir / "machine.state").string();
    ASSERT_EQ(Nv("define --state " + Quote(State)).ExitCode, 0);
    // The returned Boot is dropped on purpose; what counts is the state and boot.log it leaves for
    // capture. Each emulated boot overwrites boot.log, so capture and accept have to follow
    // directly after the boot they are meant to read.
    EmulatedBoot(State, "sas-server.json");
    ASSERT_EQ(Nv("capture --state " + Quote(State) + " --event-log " + Quote((Dir / "boot.log").string()) + " --cmos " +
                 Quote(State))
                  .ExitCode,
              0);
    // This is the first boot after capture, so the records read back after it include the
    // reference the factory step wrote. Taking "golden" from the earlier boot would pair the quote
    // with records from before the capture.
    Boots["golden"] = EmulatedBoot(State, "sas-server.json");
    Boots["clean"] = EmulatedBoot(State, "sas-server.json");
    // This boot has to come before accept: its report is what the changed-db case checks, and its
    // boot.log is what accept reads next.
    Boots["db"] = EmulatedBoot(State, "sas-server-db-changed.json");
    // Root rewrites the reference with the CMOS copy: the next boot reports nothing.
    ASSERT_EQ(Nv("accept --state " + Quote(State) + " --event-log " + Quote((Dir / "boot.log").string()) + " --cmos " +
                 Quote(State))
                  .ExitCode,
              0);
    // Same scenario as the "db" boot, now run after accept. The only thing that differs is the
    // stored reference, so an empty report here comes from the rewrite and not from the firmware
    // settings.
    Boots["silenced"] = EmulatedBoot(State, "sas-server-db-changed.json");
    // This boot also starts from the state accept left, not from the factory's. The case using it
    // therefore judges the disk through the golden evidence and makes no claim about the boot's
    // own report list.
    Boots["swapped"] = EmulatedBoot(State, "sas-server-disk-swapped.json");
    // The server, with an EK certificate from swtpm's CA; another server without one.
    // swtpm's own CA, kept in the test's directory rather than the machine's.
    fs::create_directories(Dir / "tpm");
    fs::create_directories(Dir / "ca");
    const std::string Ca = (Dir / "ca").string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before swtpm_setup reads it. The same holds for setup.conf below.
    std::ofstream(Dir / "localca.conf") << "statedir = " << Ca << "\nsigningkey = " << Ca
                                        << "/signkey.pem\nissuercert = " << Ca << "/issuercert.pem\ncertserial = " << Ca
                                        << "/certserial\n";
    std::ofstream(Dir / "setup.conf") << "create_certs_tool = /usr/bin/swtpm_localca\ncreate_certs_tool_config = "
                                      << (Dir / "localca.conf").string()
                                      << "\ncreate_certs_tool_options = /etc/swtpm-localca.options\n";
    // The four banks match kBanks, so each digest that QuoteBoot extends has a PCR bank to land
    // in. With fewer banks the items would come out as "not proven", as the sha256-only case
    // shows.
    const CommandLine Setup = RunCommand("swtpm_setup --tpm2 --tpmstate " + Quote((Dir / "tpm").string()) +
                                         " --create-ek-cert --create-platform-cert --overwrite --pcr-banks "
                                         "sha1,sha256,sha384,sha512 --config " +
                                         Quote((Dir / "setup.conf").string()));
    ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
    // Which points at the static pointer itself, so the new Server is stored in This or Other
    // before any assertion can return, and TearDownTestSuite can still stop it. Only "tpm" went
    // through swtpm_setup; "other-tpm" starts from the empty directory the Server constructor
    // creates.
    for (auto [Name, Which] : {std::pair{"tpm", &This}, std::pair{"other-tpm", &Other}}) {
      *Which = new Server(Dir / Name);
      (*Which)->Start();
      // Start has to run first, because the TCTI string holds a port that is chosen at that
      // moment.
      ASSERT_EQ(Nv("define --tcti " + Quote((*Which)->Tcti())).ExitCode, 0);
      // The same path serves as the state directory and as a file name prefix: "tpm" is the
      // directory, while tpm.ak, tpm.ek and tpm.ekcert lie beside it. Verify and the enrolment
      // case rely on these names.
      const std::string Base = (Dir / Name).string();
      const auto Enrol = Nv("attest enrol --tcti " + Quote((*Which)->Tcti()) + " --ak-public " + Quote(Base + ".ak") +
                            " --ek-public " + Quote(Base + ".ek") + " --ek-cert " + Quote(Base + ".ekcert"));
      ASSERT_EQ(Enrol.ExitCode, 0) << Enrol.Output;
    }
    // Written to golden.evidence, which Verify passes as --golden. The nonce is hex, so a direct
    // check of these bytes has to supply 0x00, 0xaa. Other cases that quote the golden boot must
    // give another file name, or they would replace the file everything is compared with.
    Golden = Evidence(*This, "golden", "db-v1", true, "00aa");
  }
  static void TearDownTestSuite() {
    // Deleting a Server stops and reaps its swtpm, so this comes before the directory holding the
    // TPM state is removed. Both pointers are null when setup returned early, and deleting null
    // does nothing.
    delete This;
    delete Other;
    This = Other = nullptr;
    // ATTEST_KEEP_DIR keeps the evidence files (the fuzz target's seeds come from there).
    if (!Dir.empty() && !std::getenv("ATTEST_KEEP_DIR")) fs::remove_all(Dir);
  }
  void SetUp() override {
    // Skipping here keeps the test body from running, and the bodies dereference This without
    // checking it.
    if (Missing) GTEST_SKIP() << "swtpm, swtpm_setup or tpm2-tools missing";
  }

  using CommandLine = qemu_boot::CommandResult;
  // Args is pasted into a shell command line as it stands, so callers wrap paths and TCTI strings
  // in Quote themselves.
  static CommandLine Nv(const std::string &Args) { return RunCommand(std::string(CORVANE_NV) + " " + Args); }

  // Boots the scenario on the state file, then collects three things: the report texts from the
  // JSON output, the PCR 6 events from the log, and the records by reading NV through a helper
  // command. The state file is changed by the call, so the result depends on the boots before it.
  static Boot EmulatedBoot(const std::string &State, const std::string &Scenario) {
    Boot B;
    const fs::path Log = Dir / "boot.log";
    const CommandLine R = RunCommand(std::string(EMUBOOT) + " boot " + Quote(kExamples + Scenario) + " --state " +
                                     Quote(State) + " --event-log " + Quote(Log.string()) + " --json");
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a function whose
    // return type is void.
    EXPECT_EQ(R.ExitCode, 0) << R.Output;
    // With exceptions turned off, unparsable output gives a discarded value instead of a throw.
    // Reported then stays empty and the exit code check above tells the story.
    const Json Report = Json::parse(R.Output, nullptr, false);
    if (!Report.is_discarded()) {
      for (const Json &Q : Report["bmc_requests"]) B.Reported.push_back(Q["decoded"]["credible_desc"]);
    }
    for (const corvanenv::LogEvent &E : corvanenv::ParseEventLog(ReadBytes(Log), "log").Events) {
      if (E.Pcr == 6 && E.Type != 3) B.Pcr6.push_back(E);
    }
    // The cmd: TCTI starts NV_HELPER on the state file for each tpm2_nvread, so the stock tool can
    // read the emulated TPM without a server running.
    const std::string Tcti = std::string("cmd:") + NV_HELPER + " " + State;
    for (auto [Index, Size, Out] :
         {std::tuple{"0x01800107", 308, &B.Reference}, std::tuple{"0x01800110", 256, &B.Current},
          std::tuple{"0x01800108", 782, &B.Slots}}) {
      // One scratch file serves all three records, which works because each is read back before
      // the next is fetched.
      const fs::path File = Dir / "record.bin";
      EXPECT_EQ(RunCommand("tpm2_nvread -T " + Quote(Tcti) + " " + Index + " -s " + std::to_string(Size) + " -o " +
                           Quote(File.string()))
                    .ExitCode,
                0);
      *Out = ReadBytes(File);
    }
    return B;
  }

  // The boot on the server: the log with the platform's measurements, and its records.
  static Bytes Evidence(Server &S, const std::string &BootName, const std::string &Db, bool WithGpt,
                        const std::string &Nonce, const std::string &Name = "") {
    // at() throws for an unknown boot name, where operator[] would quietly add an empty Boot and
    // quote that.
    const Boot &B = Boots.at(BootName);
    std::vector<corvanenv::LogEvent> Events = StockEvents(Db, WithGpt);
    // The driver's events go after the stock ones. The forgery that edits the inventory depends on
    // this, since it picks its target with Events.back().
    Events.insert(Events.end(), B.Pcr6.begin(), B.Pcr6.end());
    const fs::path Out = Dir / (Name.empty() ? BootName + ".evidence" : Name);
    // QuoteBoot power-cycles the server to get fresh PCRs, which also moves swtpm to new ports. A
    // TCTI string copied before this call is stale afterwards, so callers ask Tcti() again. It
    // also leaves quoted.log in Dir, which the bad-input case reuses.
    const CommandLine Q = QuoteBoot(S, Dir, Events, {B.Reference, B.Current, B.Slots}, Nonce, Out, CORVANE_NV);
    EXPECT_EQ(Q.ExitCode, 0) << Q.Output;
    return ReadBytes(Out);
  }

  // corvane-verify as a fleet service runs it.
  static std::pair<int, Json> Verify(const std::string &EvidenceFile, const std::string &Nonce) {
    // The AK is always this server's and the golden evidence always the suite's, so only evidence
    // quoted on This can pass here. The cases expect exit 0 for unchanged, 1 for changed or not
    // proven unchanged, and 2 for refused.
    const CommandLine R =
        RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote((Dir / EvidenceFile).string()) + " --ak " +
                   Quote((Dir / "tpm.ak").string()) + " --nonce " + Nonce + " --golden " +
                   Quote((Dir / "golden.evidence").string()));
    return {R.ExitCode, Json::parse(R.Output, nullptr, false)};
  }

  // Flattening the items into a map lets a case compare the whole set at once, so a missing or an
  // extra item fails just as a wrong status does. V must hold an "items" array.
  static std::map<std::string, std::string> Statuses(const Json &V) {
    std::map<std::string, std::string> Out;
    for (const Json &Item : V["items"]) Out[Item["item"]] = Item["status"];
    return Out;
  }
  // The result refers into V, so V has to outlive it. The static null value gives the not-found
  // path something to refer to after the function returns.
  static const Json &ItemOf(const Json &V, const std::string &Name) {
    for (const Json &Item : V["items"]) {
      if (Item["item"] == Name) return Item;
    }
    static const Json None;
    return None;
  }

  static inline bool Missing = false;
  static inline fs::path Dir;
  static inline Server *This = nullptr, *Other = nullptr;
  static inline std::map<std::string, Boot> Boots;
  static inline Bytes Golden;
};

// Builds the full expected map from the exceptions alone: AllSameBut({{"db", "changed"}}) gives
// seven items "same" and db "changed". A misspelt name would add a ninth entry, and the comparison
// would then fail.
std::map<std::string, std::string> AllSameBut(const std::map<std::string, std::string> &Changed) {
  std::map<std::string, std::string> Out;
  for (const char *Item : {"SecureBoot", "PK", "KEK", "db", "dbx", "BootOrder", "GPT", "inventory"}) Out[Item] = "same";
  for (const auto &[K, V] : Changed) Out[K] = V;
  return Out;
}

TEST_F(Attestation, CleanBootIsUnchangedAndTpm2CheckquoteAcceptsTheQuote) {
  // With no file name given the evidence goes to clean.evidence, which Verify opens on the next
  // line. The returned bytes are the same file, used below to take the quote apart.
  const Bytes E = Evidence(*This, "clean", "db-v1", true, "0123456789abcdef");
  auto [Exit, V] = Verify("clean.evidence", "0123456789abcdef");
  ASSERT_EQ(Exit, 0) << V.dump(2);
  EXPECT_EQ(V["verdict"], "unchanged");
  EXPECT_EQ(Statuses(V), AllSameBut({}));
  EXPECT_TRUE(V["not_proven"].empty());
  EXPECT_TRUE(V["slot_changes"].empty());
  EXPECT_TRUE(V["run_reports"].empty());
  // The quote part as it stands: the TPMS_ATTEST and the TPMT_SIGNATURE.
  const attest::Evidence Parsed = attest::DecodeEvidence(E);
  // tpm2_checkquote wants the bare attestation structure, so the TPM2B size prefix is stripped
  // first. The signature is stored without such a prefix and goes out unchanged.
  WriteBytes(Dir / "quote.msg", attest::Tpm2bPayload(Parsed.QuoteAttest, "quote"));
  WriteBytes(Dir / "quote.sig", Parsed.QuoteSignature);
  const std::string Check = "tpm2_checkquote -u " + Quote((Dir / "tpm.ak").string()) + " -m " +
                            Quote((Dir / "quote.msg").string()) + " -s " + Quote((Dir / "quote.sig").string()) +
                            " -g sha256 -q ";
  const CommandLine Accepted = RunCommand(Check + "0123456789abcdef");
  EXPECT_EQ(Accepted.ExitCode, 0) << Accepted.Output;
  // The nonce differs only in its last hex digit, ee instead of ef. The rejection shows that the
  // tool's acceptance above really depended on the nonce.
  EXPECT_NE(RunCommand(Check + "0123456789abcdee").ExitCode, 0);
}

TEST_F(Attestation, ChangedDbIsNamedWithTheBootsOwnReport) {
  // Checked first, because the assertions on run_reported below mean nothing unless the emulated
  // boot did send this text.
  ASSERT_EQ(Boots["db"].Reported, std::vector<std::string>{"DB Verify Fail"});
  Evidence(*This, "db", "db-v2", true, "0a0b");
  auto [Exit, V] = Verify("db.evidence", "0a0b");
  ASSERT_EQ(Exit, 1) << V.dump(2);
  EXPECT_EQ(V["verdict"], "changed");
  EXPECT_EQ(Statuses(V), AllSameBut({{"db", "changed"}}));
  EXPECT_EQ(ItemOf(V, "db")["run_reported"], true);
  EXPECT_EQ(ItemOf(V, "db")["run_report"], "DB Verify Fail");
  EXPECT_EQ(V["run_reports"], Json::array({"DB Verify Fail"}));
}

TEST_F(Attestation, SilencedBootReportsNothingButTheVerifierStillNamesTheChange) {
  // This guards the premise: if the boot had reported anything, the case would no longer show the
  // verifier finding a change by itself. It can do so because it compares with the golden
  // evidence, not with the reference stored on the server.
  ASSERT_TRUE(Boots["silenced"].Reported.empty());
  Evidence(*This, "silenced", "db-v2", true, "0c0d");
  auto [Exit, V] = Verify("silenced.evidence", "0c0d");
  ASSERT_EQ(Exit, 1) << V.dump(2);
  EXPECT_EQ(Statuses(V), AllSameBut({{"db", "changed"}}));
  EXPECT_EQ(ItemOf(V, "db")["run_reported"], false);
  EXPECT_TRUE(V["run_reports"].empty());
}

TEST_F(Attestation, SwappedDiskIsTheInventoryAndTheSlotPicture) {
  Evidence(*This, "swapped", "db-v1", true, "0e0f");
  auto [Exit, V] = Verify("swapped.evidence", "0e0f");
  ASSERT_EQ(Exit, 1) << V.dump(2);
  EXPECT_EQ(Statuses(V), AllSameBut({{"inventory", "changed"}}));
  // Without this check an empty list would let the loop below pass without testing anything. The
  // loop asks only that each change says whether the run reported it, not which answer it gives.
  ASSERT_FALSE(V["slot_changes"].empty()) << V.dump(2);
  for (const Json &C : V["slot_changes"]) EXPECT_TRUE(C.contains("reported_by_run")) << C.dump();
}

TEST_F(Attestation, AnItemNotMeasuredIsNeverUnchanged) {
  // Leaving out the GPT event changes the log and PCR 5 together, so the evidence itself still
  // verifies. The golden log does have the event, and the gap must lower the verdict and the exit
  // code even though nothing is seen to differ.
  Evidence(*This, "clean", "db-v1", false, "1111", "no-gpt.evidence");
  auto [Exit, V] = Verify("no-gpt.evidence", "1111");
  EXPECT_EQ(Exit, 1) << V.dump(2);
  EXPECT_EQ(V["verdict"], "not proven unchanged");
  EXPECT_EQ(Statuses(V), AllSameBut({{"GPT", "not measured"}}));
}
}  // namespace

namespace {

// One forgery: what is done to the clean boot's evidence (or to the nonce the verifier holds), and the check
// that must refuse it.
struct Forgery {
  const char *Name;
  // Receives private copies of the evidence and of the verifier's nonce, and may change either
  // one.
  std::function<void(attest::Evidence &, std::string &Nonce)> Forge;
  const char *Check;
};

// The log's events, changed by Fn, as the evidence's log.
void EditLog(attest::Evidence &E, const std::function<void(std::vector<corvanenv::LogEvent> &)> &Fn) {
  // Editing the parsed events and encoding them again leaves each digest as it was unless Fn
  // replaces it. That is how the "kept digests" forgeries change an event's data while the PCR
  // replay still gives the quoted value.
  std::vector<corvanenv::LogEvent> Events = corvanenv::ParseEventLog(E.EventLog, "log").Events;
  Fn(Events);
  E.EventLog = LogBytes(Events);
}

// Finds a driver-config event by variable name. In VariableData the name starts at byte 32, after
// the 16-byte GUID and two 8-byte lengths. Comparing the name bytes alone would let "db" match
// "dbx", so the low byte of the name length at offset 16 is compared too: 2 against 3.
size_t IndexOfVariable(const std::vector<corvanenv::LogEvent> &Events, const std::string &Name) {
  const Bytes Probe = VariableData(Name, "");
  for (size_t I = 0; I < Events.size(); I++) {
    if (Events[I].Type == kDriverConfig && Events[I].Data.size() >= Probe.size() &&
        std::equal(Probe.begin() + 32, Probe.end(), Events[I].Data.begin() + 32) && Events[I].Data[16] == Probe[16])
      return I;
  }
  // Zero is also the position of a real event, so callers must ask for a variable the log
  // contains.
  return 0;
}

}  // namespace

TEST_F(Attestation, EveryForgeryIsRefusedWithItsReason) {
  const std::string Nonce = "5a5a5a5a";
  // Quoted once and copied for each forgery. Foreign is the same boot with the same nonce on the
  // other server, so what sets the two apart is the TPM and its keys.
  const attest::Evidence Clean = attest::DecodeEvidence(Evidence(*This, "clean", "db-v1", true, Nonce, "f.evidence"));
  const attest::Evidence Foreign =
      attest::DecodeEvidence(Evidence(*Other, "clean", "db-v1", true, Nonce, "other.evidence"));
  const Bytes Ak = ReadBytes(Dir / "tpm.ak");
  const std::vector<Forgery> Table = {
      {"signature", [](attest::Evidence &E, std::string &) { E.QuoteSignature.back() ^= 1; }, "signature"},
      {"nonce", [](attest::Evidence &, std::string &N) { N = "5a5a5a5b"; }, "nonce"},
      {"a quoted PCR digest", [](attest::Evidence &E, std::string &) { E.QuoteAttest.back() ^= 1; }, "signature"},
      {"a PCR value: an event removed",
       [](attest::Evidence &E, std::string &) {
         // Removing the event leaves the remaining ones consistent in themselves; only replaying
         // them against the quoted PCRs shows that one is gone.
         EditLog(E, [](auto &Events) { Events.erase(Events.begin() + IndexOfVariable(Events, "db")); });
       },
       "pcr digest"},
      {"an event added",
       [](attest::Evidence &E, std::string &) {
         EditLog(E, [](auto &Events) {
           // The added event carries digests that match its own data, so checking data against
           // digests finds nothing wrong and the replay has to catch it.
           const Bytes D = VariableData("db", "extra");
           Events.push_back(Event(7, kDriverConfig, D, D));
         });
       },
       "pcr digest"},
      {"an event retyped",
       [](attest::Evidence &E, std::string &) {
         // The type decides what an event's digest covers. StockEvents hashes the whole structure
         // for kDriverConfig but only the value for kVariableBoot, so under the new type the db
         // digest no longer fits its data. The digests are untouched, which keeps the PCR replay
         // correct.
         EditLog(E, [](auto &Events) { Events[IndexOfVariable(Events, "db")].Type = kVariableBoot; });
       },
       "event data"},
      {"an event's data swapped under kept digests",
       [](attest::Evidence &E, std::string &) {
         EditLog(E, [](auto &Events) { Events[IndexOfVariable(Events, "db")].Data = VariableData("db", "db-v2"); });
       },
       "event data"},
      {"a separator's data swapped under kept digests",
       [](attest::Evidence &E, std::string &) {
         EditLog(E, [](auto &Events) {
           for (auto &Ev : Events) {
             // Stock separators hold four zero bytes and their digests stay as they were, so the
             // replay still matches and only the data check can notice the change.
             if (Ev.Type == kSeparator) Ev.Data = {0xFF, 0xFF, 0xFF, 0xFF};
           }
         });
       },
       "event data"},
      {"an event with two digests of one bank",
       [](attest::Evidence &E, std::string &) {
         // Built by hand because LogEvent keys its digests by algorithm and cannot hold two for
         // one bank. LogBytes({}) supplies a log with no events, and one raw event is appended to
         // it.
         Bytes Log = LogBytes({});
         // Three little-endian 32-bit fields: PCR 7, the separator type, and a digest count of 2.
         for (uint32_t Field : {7u, kSeparator, 2u}) {
           for (int I = 0; I < 4; I++) Log.push_back(uint8_t(Field >> (8 * I)));
         }
         for (int Twice = 0; Twice < 2; Twice++) {
           // Algorithm 0x000B in little-endian order, which is SHA-256 in kBanks, followed by its
           // 32-byte digest. The loop writes the pair twice.
           Log.insert(Log.end(), {0x0B, 0x00});
           Log.insert(Log.end(), 32, 0);
         }
         // An event data length of zero completes the event, so the repeated bank is its only
         // oddity.
         Log.insert(Log.end(), 4, 0);
         E.EventLog = Log;
       },
       "event log"},
      {"the inventory's data swapped under kept digests",
       [](attest::Evidence &E, std::string &) { EditLog(E, [](auto &Events) { Events.back().Data.back() ^= 1; }); },
       "event data"},
      {"a record certified by another key",
       [&Foreign](attest::Evidence &E, std::string &) { E.Records[2] = Foreign.Records[2]; }, "record signature"},
      {"a record's public area not the certified one",
       [](attest::Evidence &E, std::string &) {
         // The buffer starts with a 2-byte size, then a 4-byte index, a 2-byte name algorithm and
         // the big-endian attributes at bytes 8 to 11. Byte 11 therefore holds the lowest
         // attribute bits.
         E.Records[0].Public[11] ^= 0x04; /* TPMA_NV_AUTHWRITE */
       },
       "record public area"},
      {"a record's contents not the certified ones",
       [](attest::Evidence &E, std::string &) { E.Records[1].Contents.back() ^= 1; }, "record"},
      {"evidence from another server", [&Foreign](attest::Evidence &E, std::string &) { E = Foreign; }, "ak"},
      {"another server's quote under this server's AK",
       [&Foreign](attest::Evidence &E, std::string &) {
         // Quote and signature move together and still fit each other, but the AK in the evidence
         // remains this server's. The refusal is therefore expected from the signature, whereas
         // wholly foreign evidence is expected to fail on the AK.
         E.QuoteAttest = Foreign.QuoteAttest;
         E.QuoteSignature = Foreign.QuoteSignature;
       },
       "signature"},
      {"replayed old evidence", [](attest::Evidence &E, std::string &) { E = attest::DecodeEvidence(Golden); },
       "nonce"},
  };
  for (const Forgery &F : Table) {
    SCOPED_TRACE(F.Name);
    // A fresh copy for each row keeps forgeries from piling up, so a refusal can be tied to the
    // row named in the trace.
    attest::Evidence E = Clean;
    std::string N = Nonce;
    F.Forge(E, N);
    // Calls the library directly with the evidence encoded again, so the forgery passes through
    // the decoder just as a file would. N must stay valid hex, as it is converted here.
    const verify::Verdict V = verify::VerifyOne(attest::EncodeEvidence(E), Ak, qemu_boot::FromHex(N), Golden);
    EXPECT_EQ(V.Exit, 2) << V.Document.dump(2);
    EXPECT_EQ(V.Document["verdict"], "refused");
    EXPECT_EQ(V.Document["refused"]["check"], F.Check) << V.Document.dump(2);
    if (std::getenv("ATTEST_SHOW_REASONS")) std::printf("%s | %s\n", F.Name, V.Document["refused"].dump().c_str());
  }
  // The reasons name what was forged, not only which check refused it.
  attest::Evidence Renamed = Clean;
  // Byte 8 is the highest attribute byte, so this leaves the write permissions alone. The reason
  // then has to be the mismatch with the certified public area, not a complaint about who may
  // write.
  Renamed.Records[0].Public[8] ^= 0x02;
  EXPECT_NE(verify::VerifyOne(attest::EncodeEvidence(Renamed), Ak, qemu_boot::FromHex(Nonce), Golden)
                .Document["refused"]["reason"]
                .get<std::string>()
                .find("not the one the TPM certified"),
            std::string::npos);
  // Unforged, the same evidence passes, so each refusal above is its forgery's.
  EXPECT_EQ(verify::VerifyOne(attest::EncodeEvidence(Clean), Ak, qemu_boot::FromHex(Nonce), Golden).Exit, 0);
  // Through the command line a refusal exits 2 with its reason.
  attest::Evidence Forged = Clean;
  Forged.QuoteSignature.back() ^= 1;
  // One forgery goes through the executable as well, to check that exit code and JSON agree with
  // what the library returns.
  WriteBytes(Dir / "forged.evidence", attest::EncodeEvidence(Forged));
  auto [Exit, V] = Verify("forged.evidence", Nonce);
  EXPECT_EQ(Exit, 2);
  EXPECT_EQ(V["refused"]["check"], "signature");
}

TEST_F(Attestation, UnreadableEvidenceIsRefusedAsEvidence) {
  const Bytes Ak = ReadBytes(Dir / "tpm.ak");
  Bytes Truncated = Golden;
  Truncated.resize(Truncated.size() / 2);
  // A second quote item; an AK item with a byte after its TPM2B.
  attest::Evidence Parsed = attest::DecodeEvidence(Golden);
  Bytes TwoQuotes = Golden;
  const Bytes Again = attest::EncodeEvidence(Parsed);
  // The first ten bytes of the second encoding are skipped so that only its items are repeated.
  // Again is taken before the AK is lengthened below, so this input has just the one fault.
  TwoQuotes.insert(TwoQuotes.end(), Again.begin() + 10, Again.end());
  Parsed.AkPublic.push_back(0);
  const Bytes Trailing = attest::EncodeEvidence(Parsed);
  // The nonce passed here is not the golden one either, yet each refusal must name "evidence": a
  // file that cannot be decoded is turned down before its nonce is looked at.
  for (const Bytes &File : {Bytes{}, Bytes{'C', 'V', 'E', 'V'}, Truncated, TwoQuotes, Trailing}) {
    const verify::Verdict V = verify::VerifyOne(File, Ak, Bytes{1}, Golden);
    EXPECT_EQ(V.Exit, 2);
    EXPECT_EQ(V.Document["refused"]["check"], "evidence") << V.Document.dump(2);
  }
  // A golden evidence that does not verify refuses the verdict too.
  Bytes BadGolden = Golden;
  // What a flipped last byte breaks depends on the encoding, so the assertion below accepts
  // whichever check fails as long as its name starts with "golden ". rfind with position 0 is a
  // prefix test. The judged evidence is intact and comes with its own nonce, so the blame can only
  // lie with the golden copy.
  BadGolden[BadGolden.size() - 1] ^= 1;
  const verify::Verdict V = verify::VerifyOne(Golden, Ak, Bytes{0x00, 0xaa}, BadGolden);
  EXPECT_EQ(V.Exit, 2);
  EXPECT_EQ(V.Document["refused"]["check"].get<std::string>().rfind("golden ", 0), 0u) << V.Document.dump(2);
}

TEST_F(Attestation, ARecordOthersMayWriteIsNotThePlatforms) {
  // The slot list defined as an older provisioning did: the index's own password may write it too.
  const std::string T = "-T " + Quote(This->Tcti());
  // Size and index equal those of the normal definition, and authread and authwrite are in the
  // attributes. The quote below can still write the record through the platform hierarchy, so the
  // evidence is well formed and only the attributes are at issue.
  ASSERT_EQ(RunCommand("tpm2_nvundefine " + T + " -C p 0x01800108 && tpm2_nvdefine " + T +
                       " -C p -s 782 -a 'ppread|ppwrite|platformcreate|authread|authwrite|no_da' 0x01800108")
                .ExitCode,
            0);
  const Bytes E = Evidence(*This, "clean", "db-v1", true, "7777", "open.evidence");
  const verify::Verdict V = verify::VerifyOne(E, ReadBytes(Dir / "tpm.ak"), Bytes{0x77, 0x77}, Golden);
  EXPECT_EQ(V.Exit, 2);
  EXPECT_EQ(V.Document["refused"]["check"], "record public area");
  EXPECT_NE(V.Document["refused"]["reason"].get<std::string>().find("TPMA_NV_AUTHWRITE"), std::string::npos)
      << V.Document.dump(2);
  // Back as the run needs it, for the other cases (the quote power-cycled the TPM onto new ports).
  ASSERT_EQ(RunCommand("tpm2_nvundefine -T " + Quote(This->Tcti()) + " -C p 0x01800108").ExitCode, 0);
  // define runs while the other two indices still exist and has to bring back just the one removed
  // above.
  ASSERT_EQ(Nv("define --tcti " + Quote(This->Tcti())).ExitCode, 0);
}

TEST_F(Attestation, EnrolmentProvesTheAkLivesBesideTheCertifiedEk) {
  const std::string V = std::string(CORVANE_VERIFY) + " ", P = Dir.string() + "/";
  // The bundle needs both certificates: the issuing CA's and the root above it. A refusal further
  // down comes from leaving one of them out.
  std::ofstream(Dir / "ca.pem") << qemu_boot::ReadText(Dir / "ca" / "issuercert.pem")
                                << qemu_boot::ReadText(Dir / "ca" / "swtpm-localca-rootca-cert.pem");
  ASSERT_TRUE(fs::exists(Dir / "tpm.ekcert")) << "swtpm_setup made no EK certificate";
  // Each call replaces the challenge and secret files, so an answer belongs only to the latest
  // call. The enrolments below all happen before the next challenge is made.
  auto Challenge = [&](const std::string &Ak) {
    return RunCommand(V + "challenge --ek-public " + Quote(P + "tpm.ek") + " --ak " + Quote(P + Ak) + " --out " +
                      Quote(P + "challenge") + " --secret-out " + Quote(P + "secret"));
  };
  auto Enrol = [&](const std::string &Answer, const std::string &CaFile) {
    const CommandLine R =
        RunCommand(V + "enrol --secret " + Quote(P + "secret") + " --answer " + Quote(P + Answer) + " --ek-public " +
                   Quote(P + "tpm.ek") + " --ek-cert " + Quote(P + "tpm.ekcert") + " --ca " + Quote(P + CaFile));
    return std::pair{R.ExitCode, Json::parse(R.Output, nullptr, false)};
  };
  ASSERT_EQ(Challenge("tpm.ak").ExitCode, 0);
  // The secret is what proves the answer came from the right TPM, so its file must not be readable
  // by the group.
  EXPECT_EQ(fs::status(Dir / "secret").permissions() & fs::perms::group_read, fs::perms::none);
  const CommandLine Activate = Nv("attest activate --tcti " + Quote(This->Tcti()) + " --challenge " +
                                  Quote(P + "challenge") + " --secret-out " + Quote(P + "answer"));
  ASSERT_EQ(Activate.ExitCode, 0) << Activate.Output;
  auto [Exit, Enrolled] = Enrol("answer", "ca.pem");
  EXPECT_EQ(Exit, 0) << Enrolled.dump(2);
  EXPECT_EQ(Enrolled["enrolled"], true);
  // A wrong answer (of the secret's size), a CA that is not the chain's root, and a certificate of another EK are
  // refused.
  WriteBytes(Dir / "wrong-answer", Bytes(32, 0));
  EXPECT_EQ(Enrol("wrong-answer", "ca.pem").second["refused"]["check"], "credential");
  // Here the root stands alone, without the issuing certificate that ca.pem also holds, while the
  // answer is still the right one. The refusal must therefore name the certificate and not the
  // credential.
  auto [CaExit, NoChain] = Enrol("answer", "ca/swtpm-localca-rootca-cert.pem");
  EXPECT_EQ(CaExit, 2);
  EXPECT_EQ(NoChain["refused"]["check"], "ek certificate");
  // Only the public key file is swapped; tpm.ekcert still belongs to this server, so key and
  // certificate disagree. The enrolment that follows writes tpm.ek anew, and it writes the AK to
  // again.ak so that tpm.ak, which other cases use, is left alone.
  fs::copy_file(Dir / "other-tpm.ek", Dir / "tpm.ek", fs::copy_options::overwrite_existing);
  EXPECT_EQ(Enrol("answer", "ca.pem").second["refused"]["check"], "ek certificate");
  // A challenge for another server's AK cannot be activated in this TPM (tpm.ek is this EK's again).
  ASSERT_EQ(RunCommand(std::string(CORVANE_NV) + " attest enrol --tcti " + Quote(This->Tcti()) + " --ak-public " +
                       Quote(P + "again.ak") + " --ek-public " + Quote(P + "tpm.ek"))
                .ExitCode,
            0);
  // The challenge is encrypted to this server's EK but bound to the other server's AK. The TPM
  // releases the secret only if the named key is the one it has loaded, so activation has to fail.
  ASSERT_EQ(Challenge("other-tpm.ak").ExitCode, 0);
  EXPECT_EQ(Nv("attest activate --tcti " + Quote(This->Tcti()) + " --challenge " + Quote(P + "challenge") +
               " --secret-out " + Quote(P + "answer"))
                .ExitCode,
            1);
}

TEST_F(Attestation, BatchGivesEachFileItsVerdictInNameOrderAndTheWorstExit) {
  Evidence(*This, "db", "db-v2", true, "2222", "b.evidence");
  Evidence(*This, "clean", "db-v1", true, "1111", "a.evidence");
  const fs::path Batch = Dir / "batch";
  fs::create_directories(Batch);
  // a: unchanged, b: db changed, c: a's evidence answering another nonce (old evidence), d: no golden beside it.
  for (const char *Name : {"a", "b", "c", "d"}) {
    fs::copy_file(Dir / "tpm.ak", Batch / (std::string(Name) + ".ak"));
    // Everything else d needs is present and its nonce is right, so its "input" refusal can only
    // come from the missing golden file.
    if (std::string(Name) != "d") fs::copy_file(Dir / "golden.evidence", Batch / (std::string(Name) + ".golden"));
  }
  fs::copy_file(Dir / "a.evidence", Batch / "a.evidence");
  fs::copy_file(Dir / "b.evidence", Batch / "b.evidence");
  fs::copy_file(Dir / "a.evidence", Batch / "c.evidence");
  fs::copy_file(Dir / "a.evidence", Batch / "d.evidence");
  // The nonce for a ends in a newline, as a file written by a shell command would, and must be
  // accepted all the same.
  for (auto [Name, Nonce] :
       {std::pair{"a", "1111\n"}, std::pair{"b", "2222"}, std::pair{"c", "3333"}, std::pair{"d", "1111"}})
    std::ofstream(Batch / (std::string(Name) + ".nonce")) << Nonce;
  // One thread and three must give the same lines in the same order, so output cannot depend on
  // which file finishes first.
  for (const char *Threads : {"1", "3"}) {
    const CommandLine R =
        RunCommand(std::string(CORVANE_VERIFY) + " --batch " + Quote(Batch.string()) + " --threads " + Threads);
    // The files on their own would exit with 0, 1, 2 and 2; the batch returns the highest.
    EXPECT_EQ(R.ExitCode, 2) << R.Output;
    std::istringstream Lines(R.Output);
    std::vector<std::pair<std::string, std::string>> Got;
    // Output is one JSON document per line, so each line is parsed by itself and an unparsable one
    // stops the case.
    for (std::string Line; std::getline(Lines, Line);) {
      const Json V = Json::parse(Line, nullptr, false);
      ASSERT_FALSE(V.is_discarded()) << Line;
      Got.emplace_back(V["name"], V["verdict"]);
      if (V["name"] == "c") EXPECT_EQ(V["refused"]["check"], "nonce");
      if (V["name"] == "d") EXPECT_EQ(V["refused"]["check"], "input");
    }
    EXPECT_EQ(Got, (std::vector<std::pair<std::string, std::string>>{
                       {"a", "unchanged"}, {"b", "changed"}, {"c", "refused"}, {"d", "refused"}}));
  }
}

TEST_F(Attestation, TheEmulatedServersOwnPcr6IsQuotedWithoutReplay) {
  // The real driver code extends PCR 6 in the emulated machine's TPM; the quote comes from that TPM itself.
  const std::string State = (Dir / "emulated.state").string(), Log = (Dir / "emulated.log").string();
  ASSERT_EQ(Nv("define --state " + Quote(State)).ExitCode, 0);
  const CommandLine Enrol =
      Nv("attest enrol --state " + Quote(State) + " --ak-public " + Quote(Dir.string() + "/emu.ak"));
  ASSERT_EQ(Enrol.ExitCode, 0) << Enrol.Output;
  // Boot and quote are kept together because the quote covers the PCRs as this boot left them in
  // the state file, and the log is overwritten by the next boot. A failed ASSERT in here leaves
  // only the lambda, not the test.
  auto BootAndQuote = [&](const std::string &Scenario, const std::string &Nonce, const std::string &Out) {
    ASSERT_EQ(RunCommand(std::string(EMUBOOT) + " boot " + Quote(kExamples + Scenario) + " --state " + Quote(State) +
                         " --event-log " + Quote(Log))
                  .ExitCode,
              0);
    const CommandLine Q = Nv("attest quote --state " + Quote(State) + " --nonce " + Nonce + " --event-log " +
                             Quote(Log) + " --out " + Quote((Dir / Out).string()));
    ASSERT_EQ(Q.ExitCode, 0) << Q.Output;
  };
  // The factory: a first boot, capture, and the next boot's evidence is the golden one.
  BootAndQuote("sas-server.json", "00", "emu-first.evidence");
  // Capture reads the first boot's log, so it must come before the next boot replaces it. The
  // golden evidence can then certify the records capture wrote.
  ASSERT_EQ(Nv("capture --state " + Quote(State) + " --event-log " + Quote(Log) + " --cmos " + Quote(State)).ExitCode,
            0);
  BootAndQuote("sas-server.json", "01", "emu-golden.evidence");
  BootAndQuote("sas-server.json", "02", "emu-clean.evidence");
  BootAndQuote("sas-server-disk-swapped.json", "03", "emu-swapped.evidence");
  // The counterpart of Verify for this machine, whose AK and golden evidence are its own.
  auto Judge = [&](const std::string &File, const std::string &Nonce) {
    const CommandLine R = RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote((Dir / File).string()) +
                                     " --ak " + Quote((Dir / "emu.ak").string()) + " --nonce " + Nonce + " --golden " +
                                     Quote((Dir / "emu-golden.evidence").string()));
    return std::pair{R.ExitCode, Json::parse(R.Output, nullptr, false)};
  };
  // The emulated platform measures only Corvane's PCR 6: the seven others are named, never "unchanged".
  const std::map<std::string, std::string> Unmeasured = {
      {"SecureBoot", "not measured"}, {"PK", "not measured"},        {"KEK", "not measured"}, {"db", "not measured"},
      {"dbx", "not measured"},        {"BootOrder", "not measured"}, {"GPT", "not measured"}};
  auto [CleanExit, Clean] = Judge("emu-clean.evidence", "02");
  EXPECT_EQ(CleanExit, 1) << Clean.dump(2);
  EXPECT_EQ(Clean["verdict"], "not proven unchanged");
  auto Expected = Unmeasured;
  Expected["inventory"] = "same";
  EXPECT_EQ(Statuses(Clean), Expected);
  // One entry for each of the seven unmeasured items; the inventory is proven and adds none.
  EXPECT_EQ(Clean["not_proven"].size(), 7u) << Clean.dump(2);
  auto [SwappedExit, Swapped] = Judge("emu-swapped.evidence", "03");
  EXPECT_EQ(SwappedExit, 1);
  // The same seven items are still unmeasured, yet a change that was found outranks them in the
  // verdict.
  EXPECT_EQ(Swapped["verdict"], "changed");
  Expected["inventory"] = "changed";
  EXPECT_EQ(Statuses(Swapped), Expected);
  EXPECT_FALSE(Swapped["slot_changes"].empty());
  // The same against the reference and slot list the factory wrote (as the golden evidence certifies them): the
  // inventory hashed as the run hashes it, the slot picture against that list.
  const Bytes GoldenFile = ReadBytes(Dir / "emu-golden.evidence");
  ASSERT_TRUE(WriteCertifiedRecord(GoldenFile, 0x01800107, Dir / "emu.reference"));
  ASSERT_TRUE(WriteCertifiedRecord(GoldenFile, 0x01800108, Dir / "emu.slots"));
  // Takes the two record files in place of --golden, the other way to tell the verifier what to
  // compare with.
  auto ByRecords = [&](const std::string &File, const std::string &Nonce) {
    const CommandLine R =
        RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote((Dir / File).string()) + " --ak " +
                   Quote((Dir / "emu.ak").string()) + " --nonce " + Nonce + " --reference " +
                   Quote((Dir / "emu.reference").string()) + " --slots " + Quote((Dir / "emu.slots").string()));
    return std::pair{R.ExitCode, Json::parse(R.Output, nullptr, false)};
  };
  auto [RefCleanExit, RefClean] = ByRecords("emu-clean.evidence", "02");
  EXPECT_EQ(RefCleanExit, 1);
  // Expected still says "changed" from the swapped case above, so it is set back before the clean
  // boot is compared.
  Expected["inventory"] = "same";
  EXPECT_EQ(Statuses(RefClean), Expected) << RefClean.dump(2);
  EXPECT_TRUE(RefClean["slot_changes"].empty());
  auto [RefSwappedExit, RefSwapped] = ByRecords("emu-swapped.evidence", "03");
  EXPECT_EQ(RefSwappedExit, 1);
  EXPECT_EQ(RefSwapped["verdict"], "changed");
  Expected["inventory"] = "changed";
  EXPECT_EQ(Statuses(RefSwapped), Expected);
  // Both routes start from the same slot list, one through the golden evidence and one as a file,
  // so they must describe the swap identically.
  EXPECT_EQ(RefSwapped["slot_changes"], Swapped["slot_changes"]);
  // A record of the wrong size is refused as input.
  WriteBytes(Dir / "short.reference", Bytes(10, 0));
  const CommandLine Short =
      RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote((Dir / "emu-clean.evidence").string()) +
                 " --ak " + Quote((Dir / "emu.ak").string()) + " --nonce 02 --reference " +
                 Quote((Dir / "short.reference").string()) + " --slots " + Quote((Dir / "emu.slots").string()));
  EXPECT_EQ(Short.ExitCode, 2) << Short.Output;
}

TEST_F(Attestation, BadInputIsRefusedWithItsStatusAndNothingIsWritten) {
  const std::string State = (Dir / "no-ak.state").string(), Out = (Dir / "never.evidence").string();
  // Defines the indices but enrols no AK, which is exactly what the first row needs.
  ASSERT_EQ(Nv("define --state " + Quote(State)).ExitCode, 0);
  // quoted.log exists by now because the suite's setup quoted the golden boot. It lets the rows
  // get past the log check and fail for their own reason.
  const std::string Log = " --event-log " + Quote((Dir / "quoted.log").string());
  struct Case {
    const char *Name;
    std::string Command;
    int Exit;
    const char *Says;
  };
  // Exit 1 is expected when the TPM lacks something and 2 when the command's input is wrong. In
  // the nonce row, 130 hex digits make 65 bytes, one over the limit. The last row hands over a
  // file that exists and can be read but holds a key, so the content itself must be rejected.
  const std::vector<Case> Cases = {
      {"no AK on the TPM", "attest quote --state " + Quote(State) + " --nonce 01" + Log + " --out " + Quote(Out), 1,
       "no attestation key at 0x81010030"},
      {"a nonce that is not hex",
       "attest quote --tcti " + Quote(This->Tcti()) + " --nonce xyz" + Log + " --out " + Quote(Out), 2, "--nonce"},
      {"a nonce too long",
       "attest quote --tcti " + Quote(This->Tcti()) + " --nonce " + std::string(130, 'a') + Log + " --out " +
           Quote(Out),
       2, "1 to 64 bytes"},
      {"no event log",
       "attest quote --tcti " + Quote(This->Tcti()) + " --nonce 01 --event-log " +
           Quote((Dir / "missing.log").string()) + " --out " + Quote(Out),
       2, "the event log cannot be read"},
      {"a challenge that is not one",
       "attest activate --tcti " + Quote(This->Tcti()) + " --challenge " + Quote((Dir / "tpm.ak").string()) +
           " --secret-out " + Quote(Out),
       2, "not a challenge"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const CommandLine R = Nv(C.Command);
    EXPECT_EQ(R.ExitCode, C.Exit) << R.Output;
    EXPECT_NE(R.Output.find(C.Says), std::string::npos) << R.Output;
    // All rows share one output path, so a file written by one row would make the rows after it
    // fail here too.
    EXPECT_FALSE(fs::exists(Out));
  }
  // The verifier's command line: every input of a verdict is required.
  EXPECT_EQ(RunCommand(std::string(CORVANE_VERIFY) + " --evidence " + Quote((Dir / "golden.evidence").string()) +
                       " --ak " + Quote((Dir / "tpm.ak").string()) + " --nonce 00aa")
                .ExitCode,
            2);
}

TEST_F(Attestation, APcrNotQuotedInEveryBankIsNamedNotProven) {
  // A TPM with the sha256 bank alone quotes none of the log's three other banks.
  const fs::path State = Dir / "sha256-only";
  fs::create_directories(State);
  const CommandLine Setup =
      RunCommand("swtpm_setup --tpm2 --tpmstate " + Quote(State.string()) +
                 " --overwrite --pcr-banks sha256 --config " + Quote((Dir / "setup.conf").string()));
  ASSERT_EQ(Setup.ExitCode, 0) << Setup.Output;
  // A local object, so its swtpm is stopped when the test ends, including when an ASSERT returns
  // early.
  Server S(State);
  S.Start();
  ASSERT_EQ(Nv("define --tcti " + Quote(S.Tcti())).ExitCode, 0);
  ASSERT_EQ(
      Nv("attest enrol --tcti " + Quote(S.Tcti()) + " --ak-public " + Quote((Dir / "sha256.ak").string())).ExitCode, 0);
  // Golden and current evidence both come from this one-bank TPM and are judged with its own AK.
  // The missing banks are then the only reason left for not proving the items.
  const Bytes Older = Evidence(S, "golden", "db-v1", true, "00", "sha256-golden.evidence");
  const Bytes Now = Evidence(S, "clean", "db-v1", true, "0101", "sha256-clean.evidence");
  // The evidence is valid and nothing in it differs, so the result is exit 1 and not a refusal.
  const verify::Verdict V = verify::VerifyOne(Now, ReadBytes(Dir / "sha256.ak"), Bytes{1, 1}, Older);
  EXPECT_EQ(V.Exit, 1) << V.Document.dump(2);
  EXPECT_EQ(V.Document["verdict"], "not proven unchanged");
  for (const auto &[Item, Status] : Statuses(V.Document)) EXPECT_EQ(Status, "not proven") << Item;
  const std::string Gaps = V.Document["not_proven"].dump();
  // Samples each of the three absent banks once, each on a different PCR.
  for (const char *Gap : {"PCR 7 (sha1) is not quoted", "PCR 1 (sha384) is not quoted", "PCR 6 (sha512) is not quoted"})
    EXPECT_NE(Gaps.find(Gap), std::string::npos) << Gaps;
  // As the golden evidence of a boot quoted in every bank (each proven with its own AK), it proves nothing either.
  const verify::AkKey Key(ReadBytes(Dir / "tpm.ak")), OneBankKey(ReadBytes(Dir / "sha256.ak"));
  const verify::Proven Clean =
      verify::ProveEvidenceFile(Evidence(*This, "clean", "db-v1", true, "4444", "t4.evidence"), Key, Bytes{0x44, 0x44});
  // No nonce is passed for the golden side, since older evidence cannot answer a new challenge.
  // The gap now lies in that side alone, and the text checked below has to say so.
  const verify::Verdict Against = verify::Compare(Clean, verify::ProveEvidenceFile(Older, OneBankKey, std::nullopt));
  for (const auto &[Item, Status] : Statuses(Against.Document)) EXPECT_EQ(Status, "not proven") << Item;
  EXPECT_NE(Against.Document["not_proven"].dump().find("of the golden evidence"), std::string::npos);
}

TEST_F(Attestation, EachItemAgainstGoldenEvidenceOrAGivenReference) {
  const Bytes Ak = ReadBytes(Dir / "tpm.ak");
  const verify::AkKey Key(Ak);
  const verify::Proven Clean = verify::ProveEvidenceFile(
      Evidence(*This, "clean", "db-v1", true, "4141", "t-clean.evidence"), Key, Bytes{0x41, 0x41});
  // The boot is the clean one and only the platform's db event changes, so db should be the single
  // difference from Clean.
  const verify::Proven Db = verify::ProveEvidenceFile(Evidence(*This, "clean", "db-v2", true, "4242", "t-db.evidence"),
                                                      Key, Bytes{0x42, 0x42});
  const verify::Proven NoGpt = verify::ProveEvidenceFile(
      Evidence(*This, "clean", "db-v1", false, "4343", "t-nogpt.evidence"), Key, Bytes{0x43, 0x43});
  // A golden evidence without the GPT event: the boot's GPT cannot be compared.
  EXPECT_EQ(Statuses(verify::Compare(Clean, NoGpt).Document), AllSameBut({{"GPT", "not measured"}}));
  EXPECT_NE(verify::Compare(Clean, NoGpt).Document["not_proven"].dump().find("of the golden log"), std::string::npos);
  // A reference with the run's digests of the values measured here (SHA-256), dbx as a missing variable.
  verify::rec::MetricDigests Digests{};
  // Hashes a value with SHA-256 and stores it in the slot of the named metric, so the reference
  // holds digests of the same values StockEvents measured.
  auto Put = [&](const char *Metric, const Bytes &Value) {
    const Bytes D = Hash(Value, EVP_sha256());
    std::copy(D.begin(), D.end(), Digests[verify::rec::MetricByName(Metric)].begin());
  };
  for (auto [Metric, Value] : {std::pair{"SecureBootHash", "\x01"}, std::pair{"PkHash", "pk-cert"},
                               std::pair{"KekHash", "kek-cert"}, std::pair{"DbHash", "db-v1"}})
    Put(Metric, Bytes(Value, Value + std::strlen(Value)));
  // Passed as bytes rather than through the loop above, where strlen would stop at the first zero
  // byte and hash only the leading 1.
  Put("BootOrdersHash", Bytes{1, 0, 2, 0});
  Put("GptHash", Bytes(8, 0x47));
  Put("SnHash", Boots["clean"].Pcr6.back().Data);
  const Bytes Reference = verify::rec::EncodeReference(Digests);
  const Bytes &Slots = Boots["clean"].Slots;
  // dbx has no digest in the reference although the log measured one, so it counts as changed. GPT
  // stays "not proven" against a reference even though a digest was stored for it.
  const std::map<std::string, std::string> ByReference = AllSameBut({{"dbx", "changed"}, {"GPT", "not proven"}});
  EXPECT_EQ(Statuses(verify::CompareWithReference(Clean, Reference, Slots).Document), ByReference);
  auto DbChanged = ByReference;
  DbChanged["db"] = "changed";
  EXPECT_EQ(Statuses(verify::CompareWithReference(Db, Reference, Slots).Document), DbChanged);
  // A reference of the wrong length must come back as a refusal document, not as an exception.
  EXPECT_EQ(verify::CompareWithReference(Clean, Bytes(10, 0), Slots).Document["refused"]["check"], "input");
}
