// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the QEMU boot tests share: running commands, reading the debug log,
// and turning the test-only drivers' firmware formats into the lines they
// print.
#pragma once
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace qemu_boot {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kSkipped = 77;

struct CommandResult {
  int ExitCode = -1;
  std::string Output;
};

inline CommandResult RunCommand(const std::string &CommandLine) {
  CommandResult Result;
  FILE *Pipe = popen((CommandLine + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return Result;
  std::array<char, 4096> Chunk;
  size_t Count;
  while ((Count = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0) Result.Output.append(Chunk.data(), Count);
  const int Status = pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

// One shell word, whatever it holds.
inline std::string Quote(const std::string &Word) {
  std::string Quoted = "'";
  for (char C : Word) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

inline std::string ReadText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

inline Bytes ReadBytes(const fs::path &Path) {
  const std::string Text = ReadText(Path);
  return Bytes(Text.begin(), Text.end());
}

inline void WriteBytes(const fs::path &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// The drivers' formats are firmware formats; "%a" (an ASCII string there) is
// "%s" here.
inline std::string Line(const char *FirmwareFormat, ...) {
  std::string Format = FirmwareFormat;
  for (size_t At = Format.find("%a"); At != std::string::npos; At = Format.find("%a", At)) Format.replace(At, 2, "%s");
  char Text[512];
  va_list Arguments;
  va_start(Arguments, FirmwareFormat);
  std::vsnprintf(Text, sizeof Text, Format.c_str(), Arguments);
  va_end(Arguments);
  return Text;
}

inline std::string HexBytes(const Bytes &Data, size_t Count = SIZE_MAX) {
  std::string Text;
  char Pair[3];
  for (size_t Index = 0; Index < Count && Index < Data.size(); ++Index) {
    std::snprintf(Pair, sizeof Pair, "%02x", Data[Index]);
    Text += Pair;
  }
  return Text;
}

inline Bytes FromHex(const std::string &Hex) {
  Bytes Data;
  for (size_t At = 0; At + 1 < Hex.size(); At += 2) Data.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(At, 2), nullptr, 16)));
  return Data;
}

// Reassembles a hex dump printed line by line: every line that starts with
// Prefix (tag, dump kind and name up to " offset="), in order, must continue
// where the previous one ended.
inline bool CollectHexDump(const std::string &Log, const std::string &Prefix, Bytes *Data) {
  Data->clear();
  std::istringstream Lines(Log);
  std::string Text;
  while (std::getline(Lines, Text)) {
    if (Text.rfind(Prefix + " offset=", 0) != 0) continue;
    size_t Offset = 0;
    char Hex[256] = {};
    if (std::sscanf(Text.c_str() + Prefix.size(), " offset=%zu data=%255s", &Offset, Hex) != 2) return false;
    if (Offset != Data->size()) return false;
    const Bytes Part = FromHex(Hex);
    Data->insert(Data->end(), Part.begin(), Part.end());
  }
  return true;
}

// How often Text occurs in Log.
inline size_t CountOf(const std::string &Log, const std::string &Text) {
  size_t Count = 0;
  for (size_t At = Log.find(Text); At != std::string::npos; At = Log.find(Text, At + Text.size())) ++Count;
  return Count;
}

inline std::string DerivedFileGuid(const char *Name) {
  CommandResult Result = RunCommand(Quote(FWVOL_TOOL) + " guid " + Name);
  std::string Guid = Result.Output.substr(0, 36);
  // The firmware prints GUIDs in lower-case hex.
  for (char &C : Guid) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Guid;
}

// Why this machine cannot boot anything, or "" when it can.
inline std::string MissingPrerequisite(const std::vector<const char *> &Programs) {
  for (const char *Program : Programs) {
    if (RunCommand(std::string("command -v ") + Program).ExitCode != 0) return std::string(Program) + " is not installed";
  }
  for (const char *File : {"/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"}) {
    if (!fs::exists(File)) return std::string(File) + " is missing (package ovmf)";
  }
  return "";
}

}  // namespace qemu_boot
