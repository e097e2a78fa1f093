// SPDX-License-Identifier: BSD-2-Clause-Patent
// cut-stream: a TPM command stream passed through to a command (for the cmd
// TCTI), broken off at the Nth command with a given command code, as a pulled
// cable or a killed transport breaks it. The command that is cut never
// reaches the TPM. The commands with that code are counted across every
// stream in COUNTER, so a tool that connects again meets the next numbers;
// N may list several ("2,3").
// --kill-after: the Nth command reaches the TPM and its answer goes back,
// then the whole process group is killed (SIGKILL), as a tool killed right
// after that answer; run the tool under setsid so that only it and its
// transport go.
//
// --inject FILE: after the answer to the Nth command, the commands in FILE
// (back to back) go to the TPM too, as another program's would between two
// of the tool's; their response codes are written to FILE.rc.
//
// --inspect FILE: at the Nth command, the tool's (the parent's) /proc
// comm, status and limits are copied into FILE, to see what it holds how.
//
//   cut-stream [--kill-after | --inject FILE | --inspect FILE] CODE N[,N...] COUNTER COMMAND [ARGS...]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/** Exactly Length bytes from Fd; false at the end of the stream or on an error. */
bool ReadExactly(int Fd, uint8_t *Data, size_t Length) {
  for (size_t Done = 0; Done < Length;) {
    const ssize_t N = ::read(Fd, Data + Done, Length - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

/** All of Data to Fd. */
bool WriteAll(int Fd, const std::vector<uint8_t> &Data) {
  for (size_t Done = 0; Done < Data.size();) {
    const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

uint32_t Be32(const uint8_t *P) { return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3]; }

/** One framed message (command or response) from Fd: a 10-byte header whose bytes 2-5 give its size. */
bool ReadMessage(int Fd, std::vector<uint8_t> *Message) {
  Message->assign(10, 0);
  if (!ReadExactly(Fd, Message->data(), 10)) return false;
  const uint32_t Size = Be32(Message->data() + 2);
  if (Size < 10 || Size > 65536) return false;
  Message->resize(Size);
  return ReadExactly(Fd, Message->data() + 10, Size - 10);
}

}  // namespace

int main(int argc, char **argv) {
  const bool KillAfter = argc > 1 && std::string(argv[1]) == "--kill-after";
  if (KillAfter) {
    argc--;
    argv++;
  }
  std::string Inject, Inspect;
  if (argc > 2 && std::string(argv[1]) == "--inject") {
    Inject = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc > 2 && std::string(argv[1]) == "--inspect") {
    Inspect = argv[2];
    argc -= 2;
    argv += 2;
  }
  // The tool is the nearest ancestor that is not the TCTI's shell.
  pid_t Tool = ::getppid();
  for (int Up = 0; Up < 3; Up++) {
    std::string Comm;
    std::ifstream(("/proc/" + std::to_string(Tool) + "/comm").c_str()) >> Comm;
    if (Comm != "sh" && Comm != "dash" && Comm != "bash") break;
    std::ifstream Stat("/proc/" + std::to_string(Tool) + "/stat");
    std::string Line;
    std::getline(Stat, Line);
    const size_t Close = Line.rfind(')');
    if (Close == std::string::npos) break;
    std::stringstream Rest(Line.substr(Close + 2));
    std::string State;
    long Parent = 0;
    Rest >> State >> Parent;
    Tool = static_cast<pid_t>(Parent);
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: cut-stream [--kill-after] CODE N[,N...] COUNTER COMMAND [ARGS...]\n");
    return 2;
  }
  const uint32_t Code = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
  std::set<long> Cuts;
  std::stringstream List(argv[2]);
  for (std::string Item; std::getline(List, Item, ',');) Cuts.insert(std::strtol(Item.c_str(), nullptr, 0));
  const std::string Counter = argv[3];
  long Seen = 0;
  std::ifstream(Counter) >> Seen;
  int ToChild[2], FromChild[2];
  if (::pipe(ToChild) != 0 || ::pipe(FromChild) != 0) return 1;
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::dup2(ToChild[0], 0);
    ::dup2(FromChild[1], 1);
    ::close(ToChild[1]);
    ::close(FromChild[0]);
    ::execvp(argv[4], argv + 4);
    ::_exit(127);
  }
  ::close(ToChild[0]);
  ::close(FromChild[1]);
  int Status = 0;
  std::vector<uint8_t> Command, Response;
  while (ReadMessage(0, &Command)) {
    bool Kill = false, InjectNow = false;
    if (Be32(Command.data() + 6) == Code) {
      std::ofstream(Counter) << ++Seen;
      Kill = KillAfter && Cuts.count(Seen) != 0;
      InjectNow = !Inject.empty() && Cuts.count(Seen) != 0;
      if (!Inspect.empty() && Cuts.count(Seen) != 0) {
        std::ofstream Out(Inspect);
        for (const char *Part : {"comm", "status", "limits"}) {
          std::ifstream In("/proc/" + std::to_string(Tool) + "/" + Part);
          Out << In.rdbuf();
        }
      }
      if (!KillAfter && Inject.empty() && Inspect.empty() && Cuts.count(Seen) != 0) {
        std::fprintf(stderr, "cut-stream: stream cut at command 0x%X number %ld\n", Code, Seen);
        Status = 1;
        break;
      }
    }
    if (!WriteAll(ToChild[1], Command) || !ReadMessage(FromChild[0], &Response) || !WriteAll(1, Response)) {
      Status = 1;
      break;
    }
    if (InjectNow) {
      std::ifstream In(Inject, std::ios::binary);
      std::vector<uint8_t> Other((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      std::ofstream Codes(Inject + ".rc");
      for (size_t At = 0; At + 10 <= Other.size();) {
        const size_t Size = Be32(Other.data() + At + 2);
        if (Size < 10 || At + Size > Other.size()) break;
        std::vector<uint8_t> One(Other.begin() + At, Other.begin() + At + Size), Answer;
        At += Size;
        if (!WriteAll(ToChild[1], One) || !ReadMessage(FromChild[0], &Answer)) {
          Status = 1;
          break;
        }
        Codes << (At == Size ? "" : " ") << Be32(Answer.data() + 6);
      }
      if (Status != 0) break;
    }
    if (Kill) {
      std::fprintf(stderr, "cut-stream: killed after the answer to command 0x%X number %ld\n", Code, Seen);
      ::kill(0, SIGKILL);
    }
  }
  ::close(ToChild[1]);
  ::close(FromChild[0]);
  ::waitpid(Child, nullptr, 0);
  return Status;
}
