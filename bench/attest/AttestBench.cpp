// SPDX-License-Identifier: BSD-2-Clause-Patent
// Verdicts per second: corvane-verify --batch over 1, 100 and 10,000
// evidence files with every core, and one verdict against the log's size
// (100 to 10,000 extra events besides the eight items). The evidence is
// real (swtpm's quote and certifications), made once and kept; the batch
// directories hold hard links to it, as many files as servers.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <ostream>

#include "AttestEvidence.h"
#include "AttestFixture.h"
#include "Batch.h"
#include "Verify.h"

namespace {

using namespace attest_fixture;

const fs::path kData = DATA_DIR;
constexpr int kLogSizes[] = {0, 100, 1000, 10000};
constexpr int kFleets[] = {1, 100, 10000};
constexpr char kNonce[] = "5eed";
constexpr uint32_t kEvBootServicesApplication = 0x80000003;

std::string EvidenceName(int Extra) { return "log-" + std::to_string(Extra) + ".evidence"; }

// The evidence files, made once: the golden and one per log size, all quoted with kNonce.
bool MakeDataOnce() {
  if (fs::exists(kData / "ready")) return true;
  fs::remove_all(kData);
  fs::create_directories(kData);
  Server S(kData / "tpm");
  S.Start();
  const std::string Nv = CORVANE_NV;
  if (RunCommand(Nv + " define --tcti " + Quote(S.Tcti())).ExitCode != 0 ||
      RunCommand(Nv + " attest enrol --tcti " + Quote(S.Tcti()) + " --ak-public " + Quote((kData / "ak").string()))
              .ExitCode != 0) {
    return false;
  }
  // Corvane's events of an emulated boot.
  const std::string State = (kData / "machine.state").string(), BootLog = (kData / "boot.log").string();
  if (RunCommand(Nv + " define --state " + Quote(State)).ExitCode != 0 ||
      RunCommand(std::string(EMUBOOT) + " boot " + Quote(std::string(SOURCE_DIR) + "/examples/sas-server.json") +
                 " --state " + Quote(State) + " --event-log " + Quote(BootLog))
              .ExitCode != 0) {
    return false;
  }
  std::vector<corvanenv::LogEvent> Corvane;
  for (const corvanenv::LogEvent &E : corvanenv::ParseEventLog(qemu_boot::ReadBytes(BootLog), "boot").Events) {
    if (E.Pcr == 6 && E.Type != 3) Corvane.push_back(E);
  }
  for (int Extra : {-1, kLogSizes[0], kLogSizes[1], kLogSizes[2], kLogSizes[3]}) {
    std::vector<corvanenv::LogEvent> Events = StockEvents("db", true);
    Events.insert(Events.end(), Corvane.begin(), Corvane.end());
    // Images the boot loaded (PCR 4): replayed and hashed like any event, quoted in no PCR here.
    for (int I = 0; I < Extra; I++)
      Events.push_back(Event(4, kEvBootServicesApplication, Bytes(64, uint8_t(I)), Bytes(1, uint8_t(I))));
    const fs::path Out = kData / (Extra < 0 ? std::string("golden") : EvidenceName(Extra));
    if (QuoteBoot(S, kData, Events, {}, kNonce, Out, Nv).ExitCode != 0) return false;
  }
  std::ofstream(kData / "nonce") << kNonce;
  for (int N : kFleets) {
    const fs::path Dir = kData / ("fleet-" + std::to_string(N));
    fs::create_directories(Dir);
    for (int I = 0; I < N; I++) {
      const std::string Name = (Dir / ("server-" + std::to_string(I))).string();
      fs::create_hard_link(kData / EvidenceName(100), Name + ".evidence");
      fs::create_hard_link(kData / "golden", Name + ".golden");
      fs::create_hard_link(kData / "ak", Name + ".ak");
      fs::create_hard_link(kData / "nonce", Name + ".nonce");
    }
  }
  S.Stop();
  std::ofstream(kData / "ready") << "1\n";
  return true;
}

// False, with swtpm stopped, when anything fails.
bool MakeData() {
  try {
    return MakeDataOnce();
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "AttestBench: %s\n", Error.what());
    return false;
  }
}

// Discards the verdict lines.
struct NullBuffer : std::streambuf {
  int overflow(int C) override { return C; }
};

void Fleet(benchmark::State &State) {
  if (!MakeData()) return State.SkipWithError("the evidence could not be made (swtpm, tpm2-tools?)");
  const int N = static_cast<int>(State.range(0));
  NullBuffer Null;
  std::ostream Out(&Null);
  for (auto _ : State) {
    const int Exit = verify::RunBatch((kData / ("fleet-" + std::to_string(N))).string(), 0, Out);
    if (Exit != 0) return State.SkipWithError("a verdict was not unchanged");
  }
  State.SetItemsProcessed(State.iterations() * N);
  State.counters["verdicts/s"] = benchmark::Counter(double(State.iterations() * N), benchmark::Counter::kIsRate);
}
BENCHMARK(Fleet)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void LogSize(benchmark::State &State) {
  if (!MakeData()) return State.SkipWithError("the evidence could not be made (swtpm, tpm2-tools?)");
  const Bytes Evidence = qemu_boot::ReadBytes(kData / EvidenceName(static_cast<int>(State.range(0))));
  const Bytes Ak = qemu_boot::ReadBytes(kData / "ak"), Golden = qemu_boot::ReadBytes(kData / "golden");
  const Bytes Nonce = qemu_boot::FromHex(kNonce);
  for (auto _ : State) {
    const verify::Verdict V = verify::VerifyOne(Evidence, Ak, Nonce, Golden);
    if (V.Exit != 0) return State.SkipWithError("the verdict was not unchanged");
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Evidence.size()));
  State.counters["log_bytes"] = double(attest::DecodeEvidence(Evidence).EventLog.size());
}
BENCHMARK(LogSize)->Arg(0)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
