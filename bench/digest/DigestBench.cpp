// Throughput of our SHA-256 and SM3 next to OpenSSL's libcrypto at four
// message sizes, followed by the ratio ours / OpenSSL for each size.
//
// The machine may be shared: every benchmark is repeated, and the ratio is
// taken between the fastest repetition of each side, the one least disturbed.
// OpenSSL's path follows OPENSSL_ia32cap (run-digest-bench.sh runs both).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "digest/Sha256.h"
#include "digest/Sm3.h"

namespace {

const size_t kSizes[] = {64, 1024, 16 * 1024, 1024 * 1024};

std::vector<uint8_t> Message(size_t Length) {
  std::vector<uint8_t> Data(Length);
  for (size_t I = 0; I < Length; ++I) Data[I] = static_cast<uint8_t>(I * 131 + 7);
  return Data;
}

template <EFI_STATUS (*HashAll)(CONST VOID *, UINTN, UINT8 *)>
void Ours(benchmark::State &State) {
  const std::vector<uint8_t> Data = Message(static_cast<size_t>(State.range(0)));
  UINT8 Digest[32];
  for (auto _ : State) {
    HashAll(Data.data(), Data.size(), Digest);
    benchmark::DoNotOptimize(Digest);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Data.size()));
}

// The EVP one-shot on a kept context: init, update, final, as a caller
// hashing one message at a time does.
template <const EVP_MD *(*Md)()>
void OpenSsl(benchmark::State &State) {
  const std::vector<uint8_t> Data = Message(static_cast<size_t>(State.range(0)));
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  const EVP_MD *Algorithm = Md();
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  for (auto _ : State) {
    EVP_DigestInit_ex(Context, Algorithm, nullptr);
    EVP_DigestUpdate(Context, Data.data(), Data.size());
    EVP_DigestFinal_ex(Context, Digest, &Length);
    benchmark::DoNotOptimize(Digest);
  }
  EVP_MD_CTX_free(Context);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Data.size()));
}

// Keeps, for every benchmark, the best throughput of its repetitions while
// printing as usual. Repetitions reach a display reporter only when the
// command line does not ask for aggregates alone; then the median of the
// repetitions stands in, and the table says so.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const auto &R : Runs) {
      if (R.error_occurred) continue;
      auto It = R.counters.find("bytes_per_second");
      if (It == R.counters.end()) continue;
      const double Rate = static_cast<double>(It->second);
      Figures &F = mFigures[Key(R.run_name.function_name, R.run_name.args)];
      if (R.run_type == Run::RT_Iteration) {
        F.Best = std::max(F.Best, Rate);
      } else if (R.aggregate_name == "median") {
        F.Median = Rate;
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  // Bytes per second of one benchmark at one size; 0 when it did not run.
  double Rate(const std::string &Name, size_t Size) const {
    auto It = mFigures.find(Key(Name, std::to_string(Size)));
    if (It == mFigures.end()) return 0.0;
    return It->second.Best > 0 ? It->second.Best : It->second.Median;
  }

  // How the figures were taken, for the table's heading.
  const char *Statistic() const {
    for (const auto &Entry : mFigures) {
      if (Entry.second.Best > 0) return "fastest repetition";
    }
    return "median of the repetitions";
  }

 private:
  struct Figures {
    double Best = 0;
    double Median = 0;
  };
  static std::string Key(const std::string &Function, const std::string &Args) { return Function + "/" + Args; }
  std::map<std::string, Figures> mFigures;
};

void Register() {
  for (size_t Size : kSizes) {
    const auto Arg = static_cast<int64_t>(Size);
    benchmark::RegisterBenchmark("Sha256/Ours", Ours<Sha256HashAll>)->Arg(Arg);
    benchmark::RegisterBenchmark("Sha256/OpenSSL", OpenSsl<EVP_sha256>)->Arg(Arg);
    benchmark::RegisterBenchmark("Sm3/Ours", Ours<Sm3HashAll>)->Arg(Arg);
    benchmark::RegisterBenchmark("Sm3/OpenSSL", OpenSsl<EVP_sm3>)->Arg(Arg);
  }
}

std::string Size(size_t Bytes) {
  if (Bytes >= 1024 * 1024) return std::to_string(Bytes / (1024 * 1024)) + " MiB";
  if (Bytes >= 1024) return std::to_string(Bytes / 1024) + " KiB";
  return std::to_string(Bytes) + " B";
}

// "  1.234" or, when either side is missing (filtered out), "    n/a".
std::string Cell(double Value, const char *Format) {
  char Text[32];
  if (Value > 0) {
    std::snprintf(Text, sizeof(Text), Format, Value);
  } else {
    std::snprintf(Text, sizeof(Text), "%s", "n/a");
  }
  return Text;
}

std::string Ratio(double Ours, double Theirs) { return Cell(Ours > 0 && Theirs > 0 ? Ours / Theirs : 0.0, "%.3f"); }

void PrintRatios(const RatioReporter &Reporter) {
  const char *Cap = std::getenv("OPENSSL_ia32cap");
  const std::string Path = Cap != nullptr ? std::string("OPENSSL_ia32cap=") + Cap : "default";
  std::printf("\nOpenSSL path: %s; figures: %s\n", Path.c_str(), Reporter.Statistic());
  std::printf("%-8s %10s %10s %8s   %10s %10s %8s\n", "size", "SHA-256", "OpenSSL", "ratio", "SM3", "OpenSSL", "ratio");
  std::printf("%-8s %10s %10s %8s   %10s %10s %8s\n", "", "MB/s", "MB/s", "", "MB/s", "MB/s", "");
  for (size_t Bytes : kSizes) {
    const double ShaOurs = Reporter.Rate("Sha256/Ours", Bytes), ShaSsl = Reporter.Rate("Sha256/OpenSSL", Bytes);
    const double SmOurs = Reporter.Rate("Sm3/Ours", Bytes), SmSsl = Reporter.Rate("Sm3/OpenSSL", Bytes);
    std::printf("%-8s %10s %10s %8s   %10s %10s %8s\n", Size(Bytes).c_str(), Cell(ShaOurs / 1e6, "%.1f").c_str(),
                Cell(ShaSsl / 1e6, "%.1f").c_str(), Ratio(ShaOurs, ShaSsl).c_str(), Cell(SmOurs / 1e6, "%.1f").c_str(),
                Cell(SmSsl / 1e6, "%.1f").c_str(), Ratio(SmOurs, SmSsl).c_str());
  }

  // The goals are set at 16 KiB: SM3 at 1.1 x OpenSSL's, SHA-256 at 1.0 x
  // OpenSSL's generic code (its SHA extensions path is shown, not aimed at).
  const size_t kGoalSize = 16 * 1024;
  const double Sha = Reporter.Rate("Sha256/Ours", kGoalSize), ShaSsl = Reporter.Rate("Sha256/OpenSSL", kGoalSize);
  const double Sm = Reporter.Rate("Sm3/Ours", kGoalSize), SmSsl = Reporter.Rate("Sm3/OpenSSL", kGoalSize);
  const bool Generic = Cap != nullptr && std::string(Cap) == "0:0";
  auto Verdict = [](double Ours, double Theirs, double Goal) {
    if (Ours <= 0 || Theirs <= 0) return "not measured";
    return Ours / Theirs >= Goal ? "met" : "NOT met";
  };
  std::printf("16 KiB goals: SM3 >= 1.100: %s (%s)", Ratio(Sm, SmSsl).c_str(), Verdict(Sm, SmSsl, 1.1));
  if (Generic) {
    std::printf("; SHA-256 >= 1.000: %s (%s)\n", Ratio(Sha, ShaSsl).c_str(), Verdict(Sha, ShaSsl, 1.0));
  } else {
    std::printf("; SHA-256 goal applies with OPENSSL_ia32cap=0:0\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Repetitions, run in shuffled order so that a change of load on a shared
  // machine falls on both sides alike, unless the command line says otherwise.
  std::vector<char *> Args(argv, argv + argc);
  std::string Repetitions = "--benchmark_repetitions=5";
  std::string Interleaving = "--benchmark_enable_random_interleaving=true";
  auto Given = [&](const char *Flag) {
    for (char *A : Args) {
      if (std::string(A).rfind(Flag, 0) == 0) return true;
    }
    return false;
  };
  if (!Given("--benchmark_repetitions")) Args.insert(Args.begin() + 1, Repetitions.data());
  if (!Given("--benchmark_enable_random_interleaving")) Args.insert(Args.begin() + 1, Interleaving.data());
  int Count = static_cast<int>(Args.size());
  benchmark::Initialize(&Count, Args.data());
  if (benchmark::ReportUnrecognizedArguments(Count, Args.data())) return 1;
  Register();
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  PrintRatios(Reporter);
  benchmark::Shutdown();
  return 0;
}
