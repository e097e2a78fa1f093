// SPDX-License-Identifier: BSD-2-Clause-Patent
// fwvol: packages DXE drivers into a platform firmware image.
//
//   fwvol wrap    Driver.efi -o Driver.ffs [--name N] [--guid G] [--depex G]... [--after G | --before G]
//   fwvol insert  IMAGE.fd Driver.ffs... -o OUT.fd [--volume G]
//   fwvol list    IMAGE.fd [--sections]
//   fwvol extract IMAGE.fd (--guid G | --name N) -o Driver.efi [--ffs]
//   fwvol guid    NAME      the file GUID "wrap" derives from a driver name
#include <CLI/CLI.hpp>

#include <iostream>

#include "FfsFileBuilder.h"
#include "FileExtractor.h"
#include "FileIo.h"
#include "ImageListing.h"
#include "VolumeInserter.h"

using namespace fwvol;

namespace {

// Empty text stands for an option that was not given. Other text must parse, or Guid::Parse throws
// FwInputError.
std::optional<Guid> OptionalGuid(const std::string &Text) {
  if (Text.empty()) return std::nullopt;
  return Guid::Parse(Text);
}

std::string BaseName(const std::string &Path) {
  // Drops the directory and the last extension only: "out/Foo.efi" gives "Foo" and "a.b.efi" gives
  // "a.b". A leading dot does not start an extension, so ".efi" stays whole.
  std::string Name = Path.substr(Path.find_last_of('/') == std::string::npos ? 0 : Path.find_last_of('/') + 1);
  const size_t Dot = Name.find_last_of('.');
  return Dot == std::string::npos || Dot == 0 ? Name : Name.substr(0, Dot);
}

// Shows a byte count in hexadecimal and decimal: 4096 becomes "0x1000 (4096)".
std::string Kib(size_t Bytes) { return Hex(Bytes) + " (" + std::to_string(Bytes) + ")"; }

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{"fwvol: wrap DXE drivers into firmware files and insert them into a platform firmware image"};
  App.require_subcommand(1);

  std::string Input, Output, Name, FileGuid, After, Before, VolumeGuid;
  std::vector<std::string> Protocols, FfsFiles;
  size_t Alignment = 1;
  bool AllSections = false, WholeFile = false;

  CLI::App *Wrap = App.add_subcommand("wrap", "Wrap a PE32+ driver image into an FFS file of type DXE driver");
  Wrap->add_option("image", Input, "the driver image (.efi)")->required()->check(CLI::ExistingFile);
  Wrap->add_option("-o,--output", Output, "the FFS file to write")->required();
  Wrap->add_option("--name", Name, "UI name (default: the image's base name)");
  Wrap->add_option("--guid", FileGuid, "file GUID (default: derived from the name)");
  Wrap->add_option("--depex", Protocols, "protocol GUID the driver needs (repeatable; PUSH/AND)");
  auto *AfterOption = Wrap->add_option("--after", After, "dispatch right after the file with this GUID");
  auto *BeforeOption = Wrap->add_option("--before", Before, "dispatch right before the file with this GUID");
  AfterOption->excludes(BeforeOption);
  bool DependsOnNothing = false;
  auto *TrueOption = Wrap->add_flag("--depex-true", DependsOnNothing,
                                    "dependency TRUE: dispatch as soon as the core can (boot services only)");
  TrueOption->excludes(AfterOption)->excludes(BeforeOption);
  Wrap->add_option("--align", Alignment, "file data alignment in bytes (default 1)");

  CLI::App *Insert = App.add_subcommand("insert", "Insert FFS files into the DXE volume of a firmware image");
  Insert->add_option("image", Input, "the firmware image (.fd)")->required()->check(CLI::ExistingFile);
  Insert->add_option("files", FfsFiles, "FFS files, in dispatch-list order")->required()->check(CLI::ExistingFile);
  Insert->add_option("-o,--output", Output, "the image to write (may be the input)")->required();
  Insert->add_option("--volume", VolumeGuid, "name GUID of the target volume (default: the one holding the DXE core)");

  CLI::App *List = App.add_subcommand("list", "List the volumes and files of a firmware image");
  List->add_option("image", Input, "the firmware image")->required()->check(CLI::ExistingFile);
  List->add_flag("--sections", AllSections, "show every section");

  CLI::App *Extract = App.add_subcommand("extract", "Write out the PE32 image of one file");
  Extract->add_option("image", Input, "the firmware image")->required()->check(CLI::ExistingFile);
  auto *GuidOption = Extract->add_option("--guid", FileGuid, "the file's GUID");
  auto *NameOption = Extract->add_option("--name", Name, "the file's UI name");
  GuidOption->excludes(NameOption);
  Extract->add_option("-o,--output", Output, "where to write it")->required();
  Extract->add_flag("--ffs", WholeFile, "write the whole FFS file instead of its PE32 image");

  CLI::App *NameGuid = App.add_subcommand("guid", "Print the file GUID that wrap derives from a driver name");
  NameGuid->add_option("name", Name, "the driver name")->required();

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &Error) {
    // --help exits 0; any command-line mistake is bad input: 2.
    return App.exit(Error) == 0 ? 0 : 2;
  }

  try {
    if (Wrap->parsed()) {
      DriverFileSpec Spec;
      Spec.Image = ReadFileBytes(Input);
      Spec.Name = Name.empty() ? BaseName(Input) : Name;
      Spec.FileGuid = OptionalGuid(FileGuid);
      for (const std::string &Text : Protocols) Spec.Protocols.push_back(Guid::Parse(Text));
      Spec.After = OptionalGuid(After);
      Spec.Before = OptionalGuid(Before);
      Spec.DependsOnNothing = DependsOnNothing;
      Spec.Alignment = Alignment;
      const Bytes File = BuildDriverFile(Spec);
      WriteFileAtomically(Output, ByteSpan(File));
      std::cout << "fwvol: wrote " << Output << ": DXE driver \"" << Spec.Name << "\" file "
                << (Spec.FileGuid ? *Spec.FileGuid : Guid::FromName(Spec.Name)).ToString() << ", " << File.size()
                << " bytes\n";
    } else if (Insert->parsed()) {
      InsertRequest Request;
      Request.Volume = OptionalGuid(VolumeGuid);
      for (const std::string &Path : FfsFiles) Request.Files.push_back(ReadFileBytes(Path));
      InsertReport Report;
      const Bytes Image = InsertFiles(ByteSpan(ReadFileBytes(Input)), Request, Report);
      WriteFileAtomically(Output, ByteSpan(Image));
      for (const auto &Placed : Report.Files) {
        std::cout << "fwvol: file " << Placed.Name.ToString() << " at " << Hex(Placed.Offset) << " of volume "
                  << Report.Volume << "\n";
      }
      std::cout << "fwvol: volume " << Report.Volume << " (" << Hex(Report.VolumeSize) << " bytes): free "
                << Kib(Report.FreeBefore) << " before, " << Kib(Report.FreeAfter) << " after";
      if (Report.PadFiles != 0) std::cout << ", " << Report.PadFiles << " pad file(s)";
      std::cout << "\n";
      if (Report.Compressed) {
        std::cout << "fwvol: LZMA section (" << Kib(Report.DecompressedSize) << " bytes decompressed): "
                  << Kib(Report.CompressedBefore) << " bytes before, " << Kib(Report.CompressedAfter) << " after\n";
      }
      if (!Report.OuterVolume.empty()) {
        std::cout << "fwvol: volume " << Report.OuterVolume << ": free " << Kib(Report.OuterFreeBefore)
                  << " before, " << Kib(Report.OuterFreeAfter) << " after\n";
      }
      std::cout << "fwvol: wrote " << Output << "\n";
    } else if (List->parsed()) {
      const Bytes Image = ReadFileBytes(Input);
      ListImage(ByteSpan(Image), AllSections, std::cout);
    } else if (Extract->parsed()) {
      if (FileGuid.empty() && Name.empty()) throw FwInputError("name the file with --guid or --name");
      ExtractRequest Request;
      Request.FileGuid = OptionalGuid(FileGuid);
      Request.Name = Name;
      Request.WholeFile = WholeFile;
      const Bytes Data = ExtractFile(ByteSpan(ReadFileBytes(Input)), Request);
      WriteFileAtomically(Output, ByteSpan(Data));
      std::cout << "fwvol: wrote " << Output << " (" << Data.size() << " bytes)\n";
    } else if (NameGuid->parsed()) {
      std::cout << Guid::FromName(Name).ToString() << "\n";
    }
  } catch (const FwInputError &Error) {
    std::cerr << "fwvol: error: " << Error.what() << "\n";
    return 2;
  } catch (const FwError &Error) {
    std::cerr << "fwvol: error: " << Error.what() << "\n";
    return 1;
  } catch (const std::bad_alloc &) {
    std::cerr << "fwvol: error: out of memory\n";
    return 1;
  }
  return 0;
}
