// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "LzmaCodec.h"

#include <lzma.h>

namespace fwvol {
namespace {

constexpr uint32_t kDictionarySize = 16u * 1024 * 1024;
// The decoder's memory bound: a 16 MiB dictionary needs about that much; a
// header asking for far more is refused instead of obeyed.
constexpr uint64_t kDecoderMemoryLimit = 512ull * 1024 * 1024;
constexpr uint32_t kPreset = 9;

// Owns an lzma_stream and ends it on every path.
struct LzmaStream {
  lzma_stream Stream = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&Stream); }
};

}  // namespace

Bytes LzmaDecompress(ByteSpan Data, const std::string &Where) {
  if (Data.size() < kLzmaHeaderSize) throw FwInputError(Where + ": LZMA data shorter than its 13-byte header");
  if (Data.U8(0) >= 9 * 5 * 5) throw FwInputError(Where + ": LZMA properties byte " + Hex(Data.U8(0)) + " is invalid");
  const uint64_t Declared = Data.U64(5);
  const bool Known = Declared != UINT64_MAX;
  if (Known && Declared > kMaxDecompressedSize) {
    throw FwInputError(Where + ": LZMA header declares " + Hex(Declared) + " decompressed bytes, more than the " +
                       Hex(kMaxDecompressedSize) + " this tool accepts");
  }

  LzmaStream Coder;
  if (lzma_alone_decoder(&Coder.Stream, kDecoderMemoryLimit) != LZMA_OK) {
    throw FwInputError("cannot start the LZMA decoder");
  }
  Bytes Out(Known ? static_cast<size_t>(Declared) : 1024 * 1024);
  Coder.Stream.next_in = Data.data();
  Coder.Stream.avail_in = Data.size();
  size_t Produced = 0;
  for (;;) {
    if (Produced == Out.size()) {
      if (Out.size() >= kMaxDecompressedSize) {
        throw FwInputError(Where + ": LZMA data decompresses to more than " + Hex(kMaxDecompressedSize) + " bytes");
      }
      Out.resize(Out.size() * 2 > kMaxDecompressedSize ? kMaxDecompressedSize : Out.size() * 2);
    }
    Coder.Stream.next_out = Out.data() + Produced;
    Coder.Stream.avail_out = Out.size() - Produced;
    const lzma_ret Result = lzma_code(&Coder.Stream, LZMA_FINISH);
    Produced = Out.size() - Coder.Stream.avail_out;
    if (Result == LZMA_STREAM_END) break;
    if (Result == LZMA_OK && Coder.Stream.avail_out == 0) continue;
    if (Result == LZMA_MEMLIMIT_ERROR) {
      throw FwInputError(Where + ": LZMA header asks for a dictionary larger than this tool allows");
    }
    throw FwInputError(Where + ": LZMA data is corrupt or truncated (decoder status " + std::to_string(Result) + ")");
  }
  if (Known && Produced != Declared) {
    throw FwInputError(Where + ": LZMA data ends after " + Hex(Produced) + " of the " + Hex(Declared) +
                       " bytes its header declares");
  }
  Out.resize(Produced);
  return Out;
}

Bytes LzmaCompress(ByteSpan Data) {
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, kPreset)) throw FwInputError("LZMA preset unavailable");
  Options.dict_size = kDictionarySize;
  Options.lc = 3;
  Options.lp = 0;
  Options.pb = 2;

  LzmaStream Coder;
  if (lzma_alone_encoder(&Coder.Stream, &Options) != LZMA_OK) throw FwInputError("cannot start the LZMA encoder");
  Bytes Out(Data.size() + Data.size() / 2 + 64 * 1024);
  Coder.Stream.next_in = Data.data();
  Coder.Stream.avail_in = Data.size();
  size_t Produced = 0;
  for (;;) {
    if (Produced == Out.size()) Out.resize(Out.size() * 2);
    Coder.Stream.next_out = Out.data() + Produced;
    Coder.Stream.avail_out = Out.size() - Produced;
    const lzma_ret Result = lzma_code(&Coder.Stream, LZMA_FINISH);
    Produced = Out.size() - Coder.Stream.avail_out;
    if (Result == LZMA_STREAM_END) break;
    if (Result != LZMA_OK)
      throw FwInputError("LZMA compression failed (encoder status " + std::to_string(Result) + ")");
  }
  Out.resize(Produced);
  if (Out.size() < kLzmaHeaderSize) throw FwInputError("LZMA encoder produced no header");
  // The encoder writes "size unknown" (all 0xFF) and ends the stream with an
  // end marker; firmware decoders want the real size and accept the marker.
  PutU64(Out.data() + 5, Data.size());
  return Out;
}

}  // namespace fwvol
