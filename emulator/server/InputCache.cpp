// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "InputCache.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "ScenarioError.h"
#include "SignatureLists.h"
#include "ToolFiles.h"

namespace emu::server {
namespace {

// A variable's data file: the largest UEFI variable stores keep (a db or
// dbx of many certificates) is a few hundred KiB.
constexpr size_t kMaxVariableFileBytes = 1u << 20;

// Lower-case hex of Length bytes: file names and GUID text.
std::string HexString(const uint8_t *Data, size_t Length) {
  std::string Out;
  char Pair[3];
  for (size_t I = 0; I < Length; I++) {
    std::snprintf(Pair, sizeof(Pair), "%02x", Data[I]);
    Out += Pair;
  }
  return Out;
}

// Runs sgdisk with Args as separate arguments (no shell), quietly.
void RunSgdisk(const std::vector<std::string> &Args, const std::string &Where) {
  std::vector<char *> Argv;
  std::vector<std::string> Storage = Args;
  Storage.insert(Storage.begin(), "sgdisk");
  for (std::string &A : Storage) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Child = ::fork();
  if (Child < 0) throw std::runtime_error("fork failed for sgdisk");
  if (Child == 0) {
    FILE *Null = std::freopen("/dev/null", "w", stdout);
    (void)Null;
    Null = std::freopen("/dev/null", "w", stderr);
    ::execvp("sgdisk", Argv.data());
    ::_exit(127);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    throw std::runtime_error(Where + ": sgdisk could not make the GPT (exit " +
                             std::to_string(WIFEXITED(Status) ? WEXITSTATUS(Status) : -1) + ")");
  }
}

// A GUID fixed by a text, for partitions and disks the scenario names no
// GUID for: the same description gives the same disk.
std::string GuidFrom(const std::string &Seed) {
  std::array<uint8_t, 32> H = Sha256Of(Seed.data(), Seed.size());
  H[6] = static_cast<uint8_t>((H[6] & 0x0F) | 0x40);
  H[8] = static_cast<uint8_t>((H[8] & 0x3F) | 0x80);
  std::string T = HexString(H.data(), 16);
  return T.substr(0, 8) + "-" + T.substr(8, 4) + "-" + T.substr(12, 4) + "-" + T.substr(16, 4) + "-" + T.substr(20, 12);
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string &Path) {
  // The names come resolved from the scenario reader: a link in their place
  // now is refused, not followed.
  return toolfiles::ReadRegularFile(Path, kMaxVariableFileBytes, "variable data file", toolfiles::Links::Refuse);
}

InputCache::InputCache(std::string Directory) : mDirectory(std::move(Directory)) {}

std::string InputCache::CachedPath(const std::string &Kind, const std::string &Key, const char *Suffix) const {
  // Made when the first input is, so a command that generates nothing
  // leaves nothing behind.
  std::filesystem::create_directories(mDirectory);
  std::array<uint8_t, 32> H = Sha256Of(Key.data(), Key.size());
  return mDirectory + "/" + Kind + "-" + HexString(H.data(), 8) + Suffix;
}

std::vector<uint8_t> InputCache::VariableData(const VariableSpec &Variable) {
  const DataSource &D = Variable.Data;
  switch (D.From) {
    case DataSource::Kind::Hex:
    case DataSource::Kind::BootOrder:
      return D.Bytes;
    case DataSource::Kind::File:
      try {
        return ReadWholeFile(D.File);
      } catch (const toolfiles::FileError &Error) {
        size_t Colon = D.Where.find(": ");
        throw ScenarioError(D.Where.substr(0, Colon), Colon == std::string::npos ? "" : D.Where.substr(Colon + 2),
                            "cannot read " + D.File + ": " + Error.Reason());
      }
    case DataSource::Kind::X509Lists:
    case DataSource::Kind::Sha256List:
      break;
  }
  const EFI_GUID &Owner = D.Owner;
  if (D.From == DataSource::Kind::Sha256List) {
    std::vector<std::array<uint8_t, 32>> Hashes;
    for (const std::string &Text : D.Names) Hashes.push_back(Sha256Of(Text.data(), Text.size()));
    return Sha256SignatureList(Hashes, Owner);
  }
  // One list per certificate. A certificate is a pure function of its name,
  // so it is made afresh rather than kept: a work directory left over from
  // another run can never hand over a different one.
  std::vector<uint8_t> Lists;
  for (const std::string &Name : D.Names) {
    std::vector<uint8_t> List = X509SignatureList(MakeSelfSignedCertificate(Name), Owner);
    Lists.insert(Lists.end(), List.begin(), List.end());
  }
  return Lists;
}

std::string InputCache::ImagePath(const ImageSpec &Image) {
  if (Image.From == ImageSpec::Source::File) return Image.File;
  if (Image.From != ImageSpec::Source::Generated) throw std::logic_error("no image to open");
  // The key is the whole description, so a changed partition list makes a
  // new image and the old one stays as it was.
  std::string Key = std::to_string(Image.SizeMiB) + "|" + Image.DiskGuid;
  for (const PartitionSpec &P : Image.Partitions) {
    Key += "|" + std::to_string(P.Number) + "," + std::to_string(P.StartLba) + "," + std::to_string(P.SizeMiB) + "," +
           P.TypeCode + "," + P.Name + "," + P.Guid;
  }
  const std::string Path = CachedPath("gpt", Key, ".img");
  if (std::filesystem::exists(Path)) return Path;

  // mkstemp beside the image: no link planted at a guessable name can make
  // sgdisk write elsewhere.
  toolfiles::TempFile Made(Path, toolfiles::SharedMode(), "disk image");
  if (::ftruncate(Made.Fd(), static_cast<off_t>(Image.SizeMiB << 20)) != 0) {
    throw std::runtime_error("cannot size " + Made.Path());
  }
  Made.CloseFd();
  const std::string &Temporary = Made.Path();
  std::vector<std::string> Args = {"-o", "-U", Image.DiskGuid.empty() ? GuidFrom(Key) : Image.DiskGuid};
  for (const PartitionSpec &P : Image.Partitions) {
    const std::string N = std::to_string(P.Number);
    const std::string Start = P.StartLba ? std::to_string(P.StartLba) : "0";
    const std::string End = P.SizeMiB ? "+" + std::to_string(P.SizeMiB) + "M" : "0";
    Args.insert(Args.end(), {"-n", N + ":" + Start + ":" + End, "-t", N + ":" + P.TypeCode, "-u",
                             N + ":" + (P.Guid.empty() ? GuidFrom(Key + "#" + N) : P.Guid)});
    if (!P.Name.empty()) Args.insert(Args.end(), {"-c", N + ":" + P.Name});
  }
  Args.push_back(Temporary);
  RunSgdisk(Args, Image.Where);
  Made.Commit();
  return Path;
}

}  // namespace emu::server
