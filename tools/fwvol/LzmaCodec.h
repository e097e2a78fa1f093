// SPDX-License-Identifier: BSD-2-Clause-Patent
// The LZMA "alone" format of the LZMA GUID-defined section: a 13-byte header
// (properties byte, 32-bit dictionary size, 64-bit uncompressed size, all
// little-endian), then the stream.
#pragma once
#include "Bytes.h"

namespace fwvol {

constexpr size_t kLzmaHeaderSize = 13;
// Largest decompressed section the tool accepts: far above any flash part, and
// a bound on what a hostile size field can make it allocate.
constexpr uint64_t kMaxDecompressedSize = 256ull * 1024 * 1024;

// Decompresses Data; throws FwError (naming Where) when it is not a complete,
// valid stream whose length matches its header.
Bytes LzmaDecompress(ByteSpan Data, const std::string &Where);

// Compresses with the firmware build's settings (lc3 lp0 pb2, 16 MiB
// dictionary) and writes the true uncompressed size into the header, which is
// what firmware decoders size their output buffer from.
Bytes LzmaCompress(ByteSpan Data);

}  // namespace fwvol
