// SPDX-License-Identifier: BSD-2-Clause-Patent
// Inserting FFS files into the DXE volume of a firmware image, wherever it
// lies: directly in the flash image, or inside an LZMA-compressed volume
// image of another volume's file (as in OVMF).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Guid.h"

namespace fwvol {

struct InsertRequest {
  std::vector<Bytes> Files;     // complete FFS files, as "wrap" makes them
  std::optional<Guid> Volume;   // the target's name GUID; default: the volume holding the DXE core
};

// What the insertion did, for people and for tests.
struct InsertReport {
  std::string Volume;           // target volume's label
  size_t VolumeSize = 0;
  size_t FreeBefore = 0, FreeAfter = 0;
  struct Placed {
    Guid Name;
    size_t Offset = 0;          // in the target volume
  };
  std::vector<Placed> Files;
  size_t PadFiles = 0;
  // The compressed section that holds the target, when there is one.
  bool Compressed = false;
  size_t CompressedBefore = 0, CompressedAfter = 0;
  size_t DecompressedSize = 0;
  // The volume that holds that compressed section's file.
  std::string OuterVolume;
  size_t OuterFreeBefore = 0, OuterFreeAfter = 0;
};

// Returns the new image. Throws FwError, leaving nothing half-made, when the
// image or a file is not understood, a file of the same GUID is already in
// the target, or the files do not fit. The result is parsed again and each
// inserted file read back before it is returned.
Bytes InsertFiles(ByteSpan Image, const InsertRequest &Request, InsertReport &Report);

}  // namespace fwvol
