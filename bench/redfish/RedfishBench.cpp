// SPDX-License-Identifier: BSD-2-Clause-Patent
// corvane-redfish over a full log at the receiver's default bound (four
// files of up to 256 KiB of entries): entries served per second by the
// resources alone, over HTTP on loopback (every page of the collection, and
// single entries by Id), and the memory of the service's own process once
// it has served the whole log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/bmc-receiver/ReportBytes.h"
#include "RedfishService.h"
#include "bmc-report/LogEntry.h"
#include "bmc-report/ReportDecoder.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t kFileBound = 256 * 1024;  // the receiver's default log-max-size
constexpr int kFiles = 4;                  // the log and its default 3 kept files
constexpr const char *kEntries = "/redfish/v1/Managers/bmc/LogServices/EventLog/Entries";

// The log at its bound, written once: entries of every kind as the
// receiver's own line format writes them.
struct FullLog {
  fs::path Dir;
  std::string Path;
  size_t Entries = 0;
  size_t Bytes = 0;
  FullLog() {
    Dir = fs::temp_directory_path() / ("redfish-bench-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Path = (Dir / "events.jsonl").string();
    const char *Texts[] = {"SecureBoot Verify Fail", "DB Verify Fail", "S2 ZC10R777 Mismatch", "S7 DDD Added",
                           "S3 OLD1 Lost", "GPT Verify Fail", "BootOrder Verify Fail"};
    uint32_t Id = 1;
    for (int F = kFiles - 1; F >= 0; --F) {
      std::ofstream Out(F == 0 ? Path : Path + "." + std::to_string(F), std::ios::binary);
      size_t Size = 0;
      for (;; ++Id) {
        const std::vector<uint8_t> Request = bmctest::Report(Texts[Id % 7], 0x01, "7.85");
        bmcreport::DecodedReport Report;
        bmcreport::DecodeReport(Request.data(), Request.size(), &Report);
        bmcreport::EntryContext Context;
        Context.SelRecordId = uint16_t(Id);
        const std::string Line = bmcreport::FormatLogEntry(Report, Id, 1798761600 + Id, Context) + "\n";
        if (Size + Line.size() > kFileBound) break;
        Out << Line;
        Size += Line.size();
        ++Entries;
      }
      Bytes += Size;
    }
  }
  ~FullLog() { fs::remove_all(Dir); }
};

FullLog &Log() {
  static FullLog L;
  return L;
}

redfish::ServiceOptions Options() {
  redfish::ServiceOptions O;
  O.LogPath = Log().Path;
  return O;
}

// The whole collection, page after page, through the resources alone.
void BM_EntriesServedInProcess(benchmark::State &State) {
  std::ostringstream Errors;
  redfish::RedfishService Service(Options(), Errors);
  size_t Served = 0;
  for (auto _ : State) {
    for (size_t Skip = 0; Skip < Log().Entries; Skip += 1000) {
      const redfish::Reply R = Service.Get(kEntries, {{"$skip", std::to_string(Skip)}});
      benchmark::DoNotOptimize(R.Body.data());
    }
    Served += Log().Entries;
  }
  State.SetItemsProcessed(int64_t(Served));
  State.counters["entries_in_log"] = double(Log().Entries);
  State.counters["log_kib"] = double(Log().Bytes) / 1024;
}
BENCHMARK(BM_EntriesServedInProcess)->Unit(benchmark::kMillisecond);

// A server in this process on a loopback port the kernel picks.
struct LocalServer {
  std::ostringstream Errors;
  redfish::RedfishService Service{Options(), Errors};
  httplib::Server Server;
  int Port = 0;
  std::thread Thread;
  LocalServer() {
    Server.Get(".*", [this](const httplib::Request &Req, httplib::Response &Res) {
      const redfish::Reply R = Service.Get(Req.path, Req.params);
      Res.status = R.Status;
      Res.set_content(R.Body, "application/json");
    });
    Port = Server.bind_to_any_port("127.0.0.1");
    // Bound already: a client connecting before the loop runs waits in the backlog.
    Thread = std::thread([this] { Server.listen_after_bind(); });
  }
  ~LocalServer() {
    Server.stop();
    Thread.join();
  }
};

// Every entry over HTTP, following Members@odata.nextLink as a client does.
void BM_EntriesServedOverHttp(benchmark::State &State) {
  LocalServer S;
  httplib::Client Client("127.0.0.1", S.Port);
  size_t Served = 0;
  for (auto _ : State) {
    std::string Next = kEntries;
    while (!Next.empty()) {
      auto Res = Client.Get(Next.c_str());
      if (!Res || Res->status != 200) {
        State.SkipWithError("GET failed");
        return;
      }
      const nlohmann::json J = nlohmann::json::parse(Res->body);
      Served += J["Members"].size();
      Next = J.value("Members@odata.nextLink", "");
    }
  }
  State.SetItemsProcessed(int64_t(Served));
}
BENCHMARK(BM_EntriesServedOverHttp)->Unit(benchmark::kMillisecond);

// One entry by its Id over HTTP, spread over the whole log.
void BM_EntryByIdOverHttp(benchmark::State &State) {
  LocalServer S;
  httplib::Client Client("127.0.0.1", S.Port);
  size_t Id = 0;
  for (auto _ : State) {
    Id = (Id + 397) % Log().Entries;
    auto Res = Client.Get((std::string(kEntries) + "/" + std::to_string(Id + 1)).c_str());
    if (!Res || Res->status != 200) {
      State.SkipWithError("GET failed");
      return;
    }
  }
  State.SetItemsProcessed(int64_t(State.iterations()));
}
BENCHMARK(BM_EntryByIdOverHttp)->Unit(benchmark::kMicrosecond);

// kB from a /proc status line ("VmRSS:     1234 kB").
double StatusKib(pid_t Pid, const std::string &Key) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  for (std::string Line; std::getline(In, Line);)
    if (Line.compare(0, Key.size() + 1, Key + ":") == 0) return std::stod(Line.substr(Key.size() + 1));
  return -1;
}

// The corvane-redfish program itself: its resident memory once it has
// served every entry of the full log (and its peak).
void BM_ServiceMemoryWithFullLog(benchmark::State &State) {
  int Out[2];
  if (pipe(Out) != 0) {
    State.SkipWithError("pipe");
    return;
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
  posix_spawn_file_actions_addclose(&Actions, Out[0]);
  std::vector<std::string> Words = {CORVANE_REDFISH, "--listen", "127.0.0.1:0", "--log", Log().Path};
  std::vector<char *> Argv;
  for (std::string &W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  const int Spawned = posix_spawn(&Pid, CORVANE_REDFISH, &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  close(Out[1]);
  if (Spawned != 0) {
    close(Out[0]);
    State.SkipWithError("corvane-redfish did not start");
    return;
  }
  std::string Line;
  char C;
  while (read(Out[0], &C, 1) == 1 && C != '\n') Line += C;
  close(Out[0]);
  const size_t Colon = Line.rfind(':');
  const int Port = Colon == std::string::npos ? 0 : std::atoi(Line.c_str() + Colon + 1);
  httplib::Client Client("127.0.0.1", Port);
  const double Before = StatusKib(Pid, "VmRSS");
  size_t Served = 0;
  for (auto _ : State) {
    std::string Next = kEntries;
    while (!Next.empty()) {
      auto Res = Client.Get(Next.c_str());
      if (!Res || Res->status != 200) break;
      const nlohmann::json J = nlohmann::json::parse(Res->body);
      Served += J["Members"].size();
      Next = J.value("Members@odata.nextLink", "");
    }
  }
  State.counters["rss_at_start_kib"] = Before;
  State.counters["rss_kib"] = StatusKib(Pid, "VmRSS");
  State.counters["peak_rss_kib"] = StatusKib(Pid, "VmHWM");
  State.counters["log_kib"] = double(Log().Bytes) / 1024;
  State.SetItemsProcessed(int64_t(Served));
  kill(Pid, SIGTERM);
  waitpid(Pid, nullptr, 0);
  if (Served == 0) State.SkipWithError("nothing served");
}
BENCHMARK(BM_ServiceMemoryWithFullLog)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
