// SPDX-License-Identifier: BSD-2-Clause-Patent
// Stateless verdicts: each file is read, proven and compared on its own, so
// a batch shares nothing between threads but the list and the results.
#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "ToolFiles.h"

namespace verify {

namespace {

// Evidence holds a log of at most 8 MiB and a few kilobytes more.
constexpr size_t kMaxInput = 9u << 20;

// Turns a file error into a ProofError under the check "input", the exception type that both
// callers catch and answer with a refusal.
Bytes ReadInput(const std::string &Path, const std::string &What) {
  try {
    return toolfiles::ReadRegularFile(Path, kMaxInput, What);
  } catch (const toolfiles::FileError &Error) {
    throw ProofError("input", Path + ": the " + What + " cannot be read: " + Error.Reason());
  }
}

}  // namespace

Verdict VerifyPaths(const Job &J) {
  try {
    Bytes Nonce;
    std::string Problem;
    // Only trailing newlines and spaces are stripped, so "0a1b\n" becomes "0a1b"; whatever else
    // remains is left to ParseHex.
    std::string Text = J.NonceHex;
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
    if (!tooltext::ParseHex(Text, &Nonce, &Problem) || Nonce.empty())
      throw ProofError("input", "the nonce is not hex" + (Problem.empty() ? "" : ": " + Problem));
    // A non-empty Reference selects the dump files, and Golden is then not read at all; SlotList
    // has to be set along with it.
    if (!J.Reference.empty()) {
      Bytes Reference, SlotList;
      try {
        Reference = rec::ReadDumpFile(J.Reference);
        SlotList = rec::ReadDumpFile(J.SlotList);
      } catch (const rec::RecordError &Error) {
        // Rethrown as ProofError so that the outer catch makes a refusal of it, as it does for the
        // other unreadable inputs.
        throw ProofError("input", Error.what());
      }
      return VerifyWithReference(ReadInput(J.Evidence, "evidence"), ReadInput(J.Ak, "AK public"), Nonce, Reference,
                                 SlotList);
    }
    return VerifyOne(ReadInput(J.Evidence, "evidence"), ReadInput(J.Ak, "AK public"), Nonce,
                     ReadInput(J.Golden, "golden evidence"));
  } catch (const ProofError &Error) {
    return Refused(Error.Check(), Error.Reason());
  }
}

int RunBatch(const std::string &Dir, unsigned Threads, std::ostream &Out) {
  std::vector<std::string> Names;
  std::error_code Error;
  // With the error_code overloads a failed open or step ends the loop instead of throwing, and
  // Error tells that apart from a normal end.
  for (std::filesystem::directory_iterator It(Dir, Error), End; !Error && It != End; It.increment(Error)) {
    const std::filesystem::path &P = It->path();
    if (P.extension() == ".evidence") Names.push_back(P.stem().string());
  }
  if (Error) {
    Out << Refused("input", Dir + ": the directory cannot be listed: " + Error.message()).Document.dump() << "\n";
    return 2;
  }
  // Directory order is unspecified; sorting fixes the output order before an index comes to stand
  // for a name.
  std::sort(Names.begin(), Names.end());
  // Sized before the threads start: each one writes only the elements whose index it drew, so no
  // lock is needed and nothing is reallocated.
  std::vector<Verdict> Verdicts(Names.size());
  std::atomic<size_t> Next{0};
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  if (Threads == 0) Threads = std::max(1u, std::thread::hardware_concurrency());
  Threads = static_cast<unsigned>(std::min<size_t>(Threads, std::max<size_t>(1, Names.size())));
  auto Work = [&] {
    // fetch_add hands out each index once. A thread stops at its first index past the end, so 3
    // names on 2 threads leave Next at 5.
    for (size_t I; (I = Next.fetch_add(1)) < Names.size();) {
      const std::string Base = Dir + "/" + Names[I];
      Verdict V;
      // The nonce is read outside VerifyPaths and needs its own catch: an exception that leaves a
      // thread's function terminates the whole process.
      try {
        const Bytes NonceText = ReadInput(Base + ".nonce", "nonce");
        V = VerifyPaths({Base + ".evidence", Base + ".ak", std::string(NonceText.begin(), NonceText.end()),
                         Base + ".golden", "", ""});
      } catch (const ProofError &E) {
        V = Refused(E.Check(), E.Reason());
      }
      Verdicts[I] = std::move(V);
    }
  };
  std::vector<std::thread> Pool;
  for (unsigned T = 0; T < Threads; T++) Pool.emplace_back(Work);
  for (std::thread &T : Pool) T.join();
  // A directory without evidence files prints nothing and returns this 0.
  int Worst = 0;
  for (size_t I = 0; I < Names.size(); I++) {
    nlohmann::json Line = Verdicts[I].Document;
    Line["name"] = tooltext::Printable(Names[I]);
    Out << Line.dump() << "\n";
    Worst = std::max(Worst, Verdicts[I].Exit);
  }
  return Worst;
}

}  // namespace verify
