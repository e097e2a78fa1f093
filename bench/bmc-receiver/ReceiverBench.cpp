// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reports stored per second: each a distinct report (so none is merged as a
// repeat), through ReportReceiver::Receive as the plugin calls it, with the
// receiver's lock held, its log line flushed (fdatasync) and its counter
// replaced; optionally its SEL log line and its RFC 5424 copy to a unix
// socket that a thread drains, as a local rsyslogd would.
//   build/bench/bmc-receiver/ReceiverBench [--benchmark_min_time=3]
// The directory is $BENCH_DIR (default: the system's temporary directory):
// the flush costs what that filesystem's fdatasync costs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "ReportBytes.h"
#include "ReportReceiver.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchDir(const char *Name) {
  const char *Base = std::getenv("BENCH_DIR");
  const fs::path Dir = fs::path(Base != nullptr ? Base : fs::temp_directory_path().c_str()) /
                       ("bmc-receiver-bench-" + std::to_string(getpid()) + "-" + Name);
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  return Dir;
}

// A unix datagram socket read as fast as datagrams come.
class Drain {
 public:
  explicit Drain(const fs::path &Path) {
    mFd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strncpy(Address.sun_path, Path.c_str(), sizeof(Address.sun_path) - 1);
    bind(mFd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address));
    timeval Wait{0, 100000};
    setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof(Wait));
    mThread = std::thread([this] {
      char Buffer[4096];
      while (!mStop) Received += recv(mFd, Buffer, sizeof(Buffer), 0) > 0;
    });
  }
  ~Drain() {
    mStop = true;
    mThread.join();
    close(mFd);
  }
  std::atomic<uint64_t> Received{0};

 private:
  int mFd = -1;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

void Store(benchmark::State &State, bool SelLogAndSyslog) {
  const fs::path Dir = BenchDir(SelLogAndSyslog ? "full" : "log");
  std::string Text = "log=" + (Dir / "events.jsonl").string();
  std::unique_ptr<Drain> Relay;
  if (SelLogAndSyslog) {
    Text += " sel-log=" + (Dir / "sel.jsonl").string() + " syslog=unix:" + (Dir / "relay.sock").string();
    Relay = std::make_unique<Drain>(Dir / "relay.sock");
  }
  bmcreceiver::ReceiverOptions Options;
  std::string Error;
  if (!bmcreceiver::ParseReceiverOptions(Text.c_str(), &Options, &Error)) {
    State.SkipWithError(Error.c_str());
    return;
  }
  {
    bmcreceiver::ReportReceiver Receiver(Options);
    if (!Receiver.Start(&Error)) {
      State.SkipWithError(Error.c_str());
      return;
    }
    uint64_t Number = 0;
    for (auto _ : State) {
      const std::vector<uint8_t> Report =
          bmctest::Report("S" + std::to_string(Number % 256) + " B" + std::to_string(Number) + " Added", 1, "7.85");
      Number++;
      const bmcreceiver::ReceiveOutcome Out = Receiver.Receive(Report.data(), Report.size(), 1798146000);
      if (Out.Completion != 0) State.SkipWithError("a report was not stored");
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["syslog_failed"] = static_cast<double>(Receiver.Counts().SyslogFailed);
  }
  if (Relay != nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Reports and the receiver's notices (what the bound dropped) alike.
    State.counters["syslog_received"] = static_cast<double>(Relay->Received);
  }
  fs::remove_all(Dir);
}

void BM_StoreLogOnly(benchmark::State &State) { Store(State, false); }
void BM_StoreLogSelLogAndSyslog(benchmark::State &State) { Store(State, true); }

BENCHMARK(BM_StoreLogOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreLogSelLogAndSyslog)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
