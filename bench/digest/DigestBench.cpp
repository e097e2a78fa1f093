// SPDX-License-Identifier: BSD-2-Clause-Patent
// Throughput of our SHA-256 and SM3 next to OpenSSL's libcrypto at four
// message sizes, followed by the ratio ours / OpenSSL for each size. Ours is
// measured twice: as the host compiler builds it for the tests, and as the
// firmware compiler builds it for the image (the Image rows).
//
// The machine may be shared: every benchmark is repeated, and the ratio is
// taken between the fastest repetition of each side, the one least disturbed.
// OpenSSL's path follows OPENSSL_ia32cap (run-digest-bench.sh runs both).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "digest/Sha256.h"
#include "digest/Sm3.h"

// The same engines built by the firmware compiler (see CMakeLists.txt).
EFI_STATUS ImageSha256HashAll(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *HashValue);
EFI_STATUS ImageSm3HashAll(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *HashValue);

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
    benchmark::RegisterBenchmark("Sha256/Image", Ours<ImageSha256HashAll>)->Arg(Arg);
    benchmark::RegisterBenchmark("Sha256/OpenSSL", OpenSsl<EVP_sha256>)->Arg(Arg);
    benchmark::RegisterBenchmark("Sm3/Ours", Ours<Sm3HashAll>)->Arg(Arg);
    benchmark::RegisterBenchmark("Sm3/Image", Ours<ImageSm3HashAll>)->Arg(Arg);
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

// Per algorithm: the short name in the table, the benchmark prefix and the
// goal at 16 KiB (SHA-256's only against OpenSSL's generic code; its SHA
// extensions path is shown, not aimed at).
struct Algorithm {
  const char *Name;
  const char *Prefix;
  double Goal;
  bool GoalOnGenericOnly;
};
constexpr Algorithm kAlgorithms[] = {{"SHA-256", "Sha256", 1.0, true}, {"SM3", "Sm3", 1.1, false}};
constexpr size_t kGoalSize = 16 * 1024;

void PrintRatios(const RatioReporter &Reporter) {
  const char *Cap = std::getenv("OPENSSL_ia32cap");
  const bool Generic = Cap != nullptr && std::string(Cap) == "0:0";
  const std::string Path = Cap != nullptr ? std::string("OPENSSL_ia32cap=") + Cap : "default";
  std::printf("\nOpenSSL path: %s; figures: %s\n", Path.c_str(), Reporter.Statistic());
  std::printf("ours: host compiler; image: %s\n", DIGEST_BENCH_IMAGE_BUILD);
  std::printf("%-16s %10s %10s %10s %8s %8s\n", "", "ours", "image", "OpenSSL", "ours /", "image /");
  std::printf("%-16s %10s %10s %10s %8s %8s\n", "", "MB/s", "MB/s", "MB/s", "OpenSSL", "OpenSSL");
  std::string Goals;
  for (const Algorithm &A : kAlgorithms) {
    for (size_t Bytes : kSizes) {
      const std::string P = A.Prefix;
      const double Ours = Reporter.Rate(P + "/Ours", Bytes);
      const double Image = Reporter.Rate(P + "/Image", Bytes);
      const double Ssl = Reporter.Rate(P + "/OpenSSL", Bytes);
      std::printf("%-16s %10s %10s %10s %8s %8s\n", (std::string(A.Name) + " " + Size(Bytes)).c_str(),
                  Cell(Ours / 1e6, "%.1f").c_str(), Cell(Image / 1e6, "%.1f").c_str(), Cell(Ssl / 1e6, "%.1f").c_str(),
                  Ratio(Ours, Ssl).c_str(), Ratio(Image, Ssl).c_str());
      if (Bytes != kGoalSize || (A.GoalOnGenericOnly && !Generic)) continue;
      char Line[160];
      const bool Measured = Ours > 0 && Image > 0 && Ssl > 0;
      const bool Met = Measured && Ours / Ssl >= A.Goal && Image / Ssl >= A.Goal;
      std::snprintf(Line, sizeof(Line), "  %s at 16 KiB >= %.1f x OpenSSL: ours %s, image %s: %s\n", A.Name, A.Goal,
                    Ratio(Ours, Ssl).c_str(), Ratio(Image, Ssl).c_str(),
                    !Measured ? "not measured" : (Met ? "met" : "NOT met"));
      Goals += Line;
    }
  }
  std::printf("goals:\n%s", Goals.c_str());
  if (!Generic) std::printf("  SHA-256's goal is taken with OPENSSL_ia32cap=0:0\n");
}

// Every engine the table times must give OpenSSL's digest, or its figures
// mean nothing: a few lengths around the block size and a long one.
bool EnginesAgree() {
  struct Entry {
    const char *Name;
    EFI_STATUS (*HashAll)(CONST VOID *, UINTN, UINT8 *);
    const EVP_MD *(*Md)();
  } const kEntries[] = {{"Sha256/Ours", Sha256HashAll, EVP_sha256},
                        {"Sha256/Image", ImageSha256HashAll, EVP_sha256},
                        {"Sm3/Ours", Sm3HashAll, EVP_sm3},
                        {"Sm3/Image", ImageSm3HashAll, EVP_sm3}};
  for (size_t Length : {0, 55, 56, 64, 129, 5000}) {
    const std::vector<uint8_t> Data = Message(Length);
    for (const Entry &E : kEntries) {
      UINT8 Ours[32];
      unsigned char Theirs[EVP_MAX_MD_SIZE];
      unsigned int TheirsLength = 0;
      E.HashAll(Data.data(), Data.size(), Ours);
      if (EVP_Digest(Data.data(), Data.size(), Theirs, &TheirsLength, E.Md(), nullptr) != 1 || TheirsLength != 32 ||
          std::memcmp(Ours, Theirs, 32) != 0) {
        std::fprintf(stderr, "%s disagrees with OpenSSL at %zu bytes\n", E.Name, Length);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (!EnginesAgree()) return 1;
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
