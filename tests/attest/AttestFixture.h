// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the attestation test and benchmark share: a boot's log with the
// platform's own measurements of the eight items (PCRs 1, 5, 7) beside
// Corvane's, and one server's swtpm on loopback ports chosen at run time.
#pragma once
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "AttestEvidence.h"
#include "BootHarness.h"
#include "Emulator/Tcg2EventLog.h"
#include "EventLog.h"

namespace attest_fixture {

using qemu_boot::Bytes;
using qemu_boot::Quote;
using qemu_boot::RunCommand;
namespace fs = std::filesystem;

constexpr uint32_t kDriverConfig = 0x80000001, kVariableBoot = 0x80000002, kGpt = 0x80000006, kSeparator = 4;
const std::vector<std::pair<uint16_t, const EVP_MD *>> kBanks = {
    {0x0004, EVP_sha1()}, {0x000B, EVP_sha256()}, {0x000C, EVP_sha384()}, {0x000D, EVP_sha512()}};

inline Bytes Hash(const Bytes &Data, const EVP_MD *Md) {
  Bytes Out(EVP_MAX_MD_SIZE);
  unsigned Size = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, Md, nullptr);
  Out.resize(Size);
  return Out;
}

inline std::string Hex(const Bytes &B) { return qemu_boot::HexBytes(B); }

// UEFI_VARIABLE_DATA: GUID, name length, data length, UTF-16 name, data.
inline Bytes VariableData(const std::string &Name, const std::string &Value) {
  Bytes Out(16, 0x61);
  for (uint64_t V : {uint64_t(Name.size()), uint64_t(Value.size())}) {
    for (int I = 0; I < 8; I++) Out.push_back(uint8_t(V >> (8 * I)));
  }
  for (char C : Name) Out.insert(Out.end(), {uint8_t(C), 0});
  Out.insert(Out.end(), Value.begin(), Value.end());
  return Out;
}

// One event: the digests of Digested in every bank.
inline corvanenv::LogEvent Event(uint32_t Pcr, uint32_t Type, const Bytes &Data, const Bytes &Digested) {
  corvanenv::LogEvent E;
  E.Pcr = Pcr;
  E.Type = Type;
  E.Data = Data;
  for (const auto &[Alg, Md] : kBanks) E.Digests[Alg] = Hash(Digested, Md);
  return E;
}

// What a stock EDK II platform measures of the eight items, db as given.
inline std::vector<corvanenv::LogEvent> StockEvents(const std::string &Db, bool WithGpt) {
  std::vector<corvanenv::LogEvent> Out;
  for (const auto &[Name, Value] : std::vector<std::pair<std::string, std::string>>{
           {"SecureBoot", "\x01"}, {"PK", "pk-cert"}, {"KEK", "kek-cert"}, {"db", Db}, {"dbx", "dbx-hashes"}}) {
    const Bytes D = VariableData(Name, Value);
    Out.push_back(Event(7, kDriverConfig, D, D));
  }
  const Bytes Order = VariableData("BootOrder", std::string("\x01\x00\x02\x00", 4));
  Out.push_back(Event(1, kVariableBoot, Order, Bytes{1, 0, 2, 0}));
  if (WithGpt) {
    const Bytes Gpt(92 + 8 + 128, 0x47);
    Out.push_back(Event(5, kGpt, Gpt, Gpt));
  }
  for (uint32_t Pcr : {1u, 5u, 7u}) Out.push_back(Event(Pcr, kSeparator, Bytes(4, 0), Bytes(4, 0)));
  return Out;
}

inline Bytes LogBytes(const std::vector<corvanenv::LogEvent> &Events) {
  std::vector<std::pair<uint16_t, uint16_t>> Algorithms;
  for (const auto &[Alg, Md] : kBanks) Algorithms.emplace_back(Alg, static_cast<uint16_t>(EVP_MD_size(Md)));
  size_t Capacity = 1024;
  for (const corvanenv::LogEvent &E : Events) Capacity += 16 + E.Digests.size() * 66 + E.Data.size();
  emu::tpm::Tcg2EventLog Log(Capacity, Algorithms);
  for (const corvanenv::LogEvent &E : Events) {
    std::vector<emu::tpm::EventDigest> Digests;
    for (const auto &[Alg, D] : E.Digests) Digests.push_back({Alg, D});
    Log.Append(E.Pcr, E.Type, Digests, E.Data.data(), E.Data.size());
  }
  return Log.Bytes();
}

// Two loopback ports P and P + 1 free now (the swtpm TCTI takes the control channel at the next port).
inline int FreePortPair() {
  auto Bound = [](int Port, int *Fd) {
    *Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<uint16_t>(Port));
    if (::bind(*Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) return 0;
    socklen_t L = sizeof A;
    ::getsockname(*Fd, reinterpret_cast<sockaddr *>(&A), &L);
    return int(ntohs(A.sin_port));
  };
  for (int Try = 0; Try < 50; Try++) {
    int First = -1, Second = -1;
    const int Port = Bound(0, &First);
    const bool Next = Port != 0 && Port < 65535 && Bound(Port + 1, &Second) != 0;
    ::close(First);
    ::close(Second);
    if (Next) return Port;
  }
  return 0;
}

// One server's swtpm: its state directory keeps NV and the AK; each Start is a power cycle.
class Server {
 public:
  explicit Server(fs::path Dir) : mDir(std::move(Dir)) { fs::create_directories(mDir); }
  ~Server() { Stop(); }
  void Start() {
    Stop();
    const int Port = FreePortPair();
    mPid = ::fork();
    if (mPid == 0) {
      const std::string Srv = "type=tcp,port=" + std::to_string(Port) + ",bindaddr=127.0.0.1";
      const std::string Ctrl = "type=tcp,port=" + std::to_string(Port + 1) + ",bindaddr=127.0.0.1";
      const std::string State = "dir=" + mDir.string();
      ::execlp("swtpm", "swtpm", "socket", "--tpm2", "--server", Srv.c_str(), "--ctrl", Ctrl.c_str(), "--flags",
               "not-need-init,startup-clear", "--tpmstate", State.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    mTcti = "swtpm:host=127.0.0.1,port=" + std::to_string(Port);
    for (int I = 0; I < 100 && RunCommand("tpm2_getrandom -T " + Quote(mTcti) + " 4 >/dev/null").ExitCode != 0; I++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void Stop() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    ::waitpid(mPid, nullptr, 0);
    mPid = -1;
  }
  const std::string &Tcti() const { return mTcti; }

 private:
  fs::path mDir;
  pid_t mPid = -1;
  std::string mTcti;
};

// One boot on the server: its TPM power-cycled, the events of the quoted
// PCRs extended, the three records written (when given), and corvane-nv
// attest quote of the log into Out.
inline qemu_boot::CommandResult QuoteBoot(Server &S, const fs::path &Dir,
                                          const std::vector<corvanenv::LogEvent> &Events,
                                          const std::vector<Bytes> &Records, const std::string &Nonce,
                                          const fs::path &Out, const std::string &CorvaneNv) {
  const fs::path Log = Dir / "quoted.log";
  qemu_boot::WriteBytes(Log, LogBytes(Events));
  S.Start();
  std::string Extend = "tpm2_pcrextend -T " + Quote(S.Tcti());
  for (const corvanenv::LogEvent &E : Events) {
    if (E.Pcr != 1 && E.Pcr != 5 && E.Pcr != 6 && E.Pcr != 7) continue;
    std::string Spec = " " + std::to_string(E.Pcr) + ":";
    for (const auto &[Alg, D] : E.Digests)
      Spec += (Spec.back() == ':' ? "" : ",") + corvanenv::AlgorithmName(Alg) + "=" + Hex(D);
    Extend += Spec;
  }
  qemu_boot::CommandResult R = RunCommand(Extend);
  const char *Indices[] = {"0x01800107", "0x01800110", "0x01800108"};
  for (size_t I = 0; I < Records.size() && R.ExitCode == 0; I++) {
    qemu_boot::WriteBytes(Dir / "record.bin", Records[I]);
    R = RunCommand("tpm2_nvwrite -T " + Quote(S.Tcti()) + " -C p " + Indices[I] + " -i " +
                   Quote((Dir / "record.bin").string()));
  }
  if (R.ExitCode != 0) return R;
  return RunCommand(CorvaneNv + " attest quote --tcti " + Quote(S.Tcti()) + " --nonce " + Nonce + " --event-log " +
                    Quote(Log.string()) + " --out " + Quote(Out.string()));
}

// The certified record of NV index Index in an evidence file (its contents), as a dump file at Out.
inline bool WriteCertifiedRecord(const Bytes &EvidenceFile, uint32_t Index, const fs::path &Out) {
  for (const attest::NvCertification &C : attest::DecodeEvidence(EvidenceFile).Records) {
    const uint32_t Named =
        uint32_t(C.Public[2]) << 24 | uint32_t(C.Public[3]) << 16 | uint32_t(C.Public[4]) << 8 | C.Public[5];
    if (Named != Index) continue;
    qemu_boot::WriteBytes(Out, attest::Tpm2bPayload(C.Contents, "record"));
    return true;
  }
  return false;
}

}  // namespace attest_fixture
