// SPDX-License-Identifier: BSD-2-Clause-Patent
// SM3 of GB/T 32905-2016: the hasher behind the default hash policy.
#include "digest/Sm3.h"

#include "Library/BaseMemoryLib.h"
#include "digest/DigestBytes.h"
#include "digest/DigestVector.h"

namespace {

// The SM3 initial value IV.
constexpr UINT32 SM3_INITIAL_STATE[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// Offset of the 64-bit message length in the last padded block.
constexpr UINT32 SM3_LENGTH_OFFSET = 56;

}  // namespace

#define SM3_P0(X) ((X) ^ DigestRotl32(X, 9) ^ DigestRotl32(X, 17))
#define SM3_FF_LOW(X, Y, Z) ((X) ^ (Y) ^ (Z))
#define SM3_GG_LOW(X, Y, Z) ((X) ^ (Y) ^ (Z))
#define SM3_FF_HIGH(X, Y, Z) (((X) & (Y)) | (((X) | (Y)) & (Z)))
#define SM3_GG_HIGH(X, Y, Z) ((Z) ^ ((X) & ((Y) ^ (Z))))

// One round j with the rotated constant T = T_j <<< (j mod 32), W = W_j and
// Wp = W'_j = W_j ^ W_(j+4). The working variables are not shifted: the
// round leaves the new A in D and the new E in H, rotates B and F in place,
// and the next round is written with (D, A, B, C, H, E, F, G).
#define SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, T, W, Wp)  \
  do {                                                      \
    UINT32 A12 = DigestRotl32(A, 12);                       \
    UINT32 Ss1 = DigestRotl32(A12 + E + (T), 7);            \
    UINT32 Tt2 = GG(E, F, G) + H + Ss1 + (W);               \
    D = FF(A, B, C) + D + (Ss1 ^ A12) + (Wp);               \
    B = DigestRotl32(B, 9);                                 \
    H = SM3_P0(Tt2);                                        \
    F = DigestRotl32(F, 19);                                \
  } while (FALSE)

#define SM3_ROUND_LOW(A, B, C, D, E, F, G, H, T, W, Wp) \
  SM3_ROUND(SM3_FF_LOW, SM3_GG_LOW, A, B, C, D, E, F, G, H, T, W, Wp)
#define SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, T, W, Wp) \
  SM3_ROUND(SM3_FF_HIGH, SM3_GG_HIGH, A, B, C, D, E, F, G, H, T, W, Wp)

// P1 of four words.
DIGEST_VECTOR_INLINE DIGEST_V4 Sm3P1x4(DIGEST_V4 X) { return X ^ DigestRotl128<15>(X) ^ DigestRotl128<23>(X); }

/**
  Message expansion of four words: W[j..j+3] from the window
  X0..X3 = W[j-16..j-1], where
  W[j] = P1(W[j-16] ^ W[j-9] ^ (W[j-3] <<< 15)) ^ (W[j-13] <<< 7) ^ W[j-6].
  W[j+3] needs W[j] itself: it is computed without that term first, and as
  P1 is linear over XOR, P1(W[j] <<< 15) is added to it afterwards.

  @param[in] X0..X3  W[j-16..j-13], W[j-12..j-9], W[j-8..j-5], W[j-4..j-1].

  @return W[j..j+3].
**/
DIGEST_VECTOR_INLINE DIGEST_V4 Sm3Expand4(DIGEST_V4 X0, DIGEST_V4 X1, DIGEST_V4 X2, DIGEST_V4 X3) {
  DIGEST_V4 Back3 = DigestLanes<1, 2, 3, 4>(X3, DIGEST_V4_ZERO);  // W[j-3..j-1], 0
  DIGEST_V4 Inner = X0 ^ DigestNext3(X1, X2) ^ DigestRotl128<15>(Back3);
  DIGEST_V4 Words = Sm3P1x4(Inner) ^ DigestRotl128<7>(DigestNext3(X0, X1)) ^ DigestNext2(X2, X3);
  DIGEST_V4 First = DigestLanes<0, 0, 0, 4>(DIGEST_V4_ZERO, Words);  // 0, 0, 0, W[j]
  return Words ^ Sm3P1x4(DigestRotl128<15>(First));
}

/**
  Stores W and W' of four rounds where the rounds read them.

  @param[out] Words    8 words: W[j..j+3], then W'[j..j+3].
  @param[in]  Current  W[j..j+3].
  @param[in]  Next     W[j+4..j+7].
**/
DIGEST_VECTOR_INLINE VOID Sm3PublishWords(UINT32 *Words, DIGEST_V4 Current, DIGEST_V4 Next) {
  DigestStore128(Words, Current);
  DigestStore128(Words + 4, Current ^ Next);
  DigestPublish<8>(Words);
}

/**
  Compresses BlockCount consecutive 64-byte blocks into the state. Rounds
  are written out and the expanded message lives in a rolling window.

  @param[in,out] Context     The context whose state is updated.
  @param[in]     Data        BlockCount * 64 bytes, any alignment.
  @param[in]     BlockCount  Number of whole blocks.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3Compress(IN OUT Sm3Context *Context, IN CONST UINT8 *Data, IN UINTN BlockCount) {
  for (; BlockCount > 0; BlockCount--, Data += SM3_BLOCK_SIZE) {
    UINT32 A = Context->State[0];
    UINT32 B = Context->State[1];
    UINT32 C = Context->State[2];
    UINT32 D = Context->State[3];
    UINT32 E = Context->State[4];
    UINT32 F = Context->State[5];
    UINT32 G = Context->State[6];
    UINT32 H = Context->State[7];

    // The window: 16 words of W, four to a vector, each new group of four
    // replacing the oldest, up to W[67]. Words holds W and W' of the
    // current group of rounds.
    DIGEST_V4 X0 = DigestLoadBe128(Data);
    DIGEST_V4 X1 = DigestLoadBe128(Data + 16);
    DIGEST_V4 X2 = DigestLoadBe128(Data + 32);
    DIGEST_V4 X3 = DigestLoadBe128(Data + 48);
    alignas(16) UINT32 Words[8];

    // Rounds 0..3.
    Sm3PublishWords(Words, X0, X1);
    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0x79CC4519, Words[0], Words[4]);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0xF3988A32, Words[1], Words[5]);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0xE7311465, Words[2], Words[6]);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0xCE6228CB, Words[3], Words[7]);
    // Rounds 4..7.
    Sm3PublishWords(Words, X1, X2);
    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0x9CC45197, Words[0], Words[4]);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0x3988A32F, Words[1], Words[5]);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0x7311465E, Words[2], Words[6]);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0xE6228CBC, Words[3], Words[7]);
    // Rounds 8..11.
    Sm3PublishWords(Words, X2, X3);
    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0xCC451979, Words[0], Words[4]);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0x988A32F3, Words[1], Words[5]);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0x311465E7, Words[2], Words[6]);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0x6228CBCE, Words[3], Words[7]);
    // Rounds 12..15.
    X0 = Sm3Expand4(X0, X1, X2, X3);
    Sm3PublishWords(Words, X3, X0);
    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0xC451979C, Words[0], Words[4]);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0x88A32F39, Words[1], Words[5]);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0x11465E73, Words[2], Words[6]);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0x228CBCE6, Words[3], Words[7]);
    // Rounds 16..19.
    X1 = Sm3Expand4(X1, X2, X3, X0);
    Sm3PublishWords(Words, X0, X1);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x9D8A7A87, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x3B14F50F, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x7629EA1E, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xEC53D43C, Words[3], Words[7]);
    // Rounds 20..23.
    X2 = Sm3Expand4(X2, X3, X0, X1);
    Sm3PublishWords(Words, X1, X2);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xD8A7A879, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xB14F50F3, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x629EA1E7, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xC53D43CE, Words[3], Words[7]);
    // Rounds 24..27.
    X3 = Sm3Expand4(X3, X0, X1, X2);
    Sm3PublishWords(Words, X2, X3);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x8A7A879D, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x14F50F3B, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x29EA1E76, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x53D43CEC, Words[3], Words[7]);
    // Rounds 28..31.
    X0 = Sm3Expand4(X0, X1, X2, X3);
    Sm3PublishWords(Words, X3, X0);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xA7A879D8, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x4F50F3B1, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x9EA1E762, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x3D43CEC5, Words[3], Words[7]);
    // Rounds 32..35.
    X1 = Sm3Expand4(X1, X2, X3, X0);
    Sm3PublishWords(Words, X0, X1);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x7A879D8A, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xF50F3B14, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0xEA1E7629, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xD43CEC53, Words[3], Words[7]);
    // Rounds 36..39.
    X2 = Sm3Expand4(X2, X3, X0, X1);
    Sm3PublishWords(Words, X1, X2);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xA879D8A7, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x50F3B14F, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0xA1E7629E, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x43CEC53D, Words[3], Words[7]);
    // Rounds 40..43.
    X3 = Sm3Expand4(X3, X0, X1, X2);
    Sm3PublishWords(Words, X2, X3);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x879D8A7A, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x0F3B14F5, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x1E7629EA, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x3CEC53D4, Words[3], Words[7]);
    // Rounds 44..47.
    X0 = Sm3Expand4(X0, X1, X2, X3);
    Sm3PublishWords(Words, X3, X0);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x79D8A7A8, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xF3B14F50, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0xE7629EA1, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xCEC53D43, Words[3], Words[7]);
    // Rounds 48..51.
    X1 = Sm3Expand4(X1, X2, X3, X0);
    Sm3PublishWords(Words, X0, X1);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x9D8A7A87, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x3B14F50F, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x7629EA1E, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xEC53D43C, Words[3], Words[7]);
    // Rounds 52..55.
    X2 = Sm3Expand4(X2, X3, X0, X1);
    Sm3PublishWords(Words, X1, X2);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xD8A7A879, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xB14F50F3, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x629EA1E7, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xC53D43CE, Words[3], Words[7]);
    // Rounds 56..59.
    X3 = Sm3Expand4(X3, X0, X1, X2);
    Sm3PublishWords(Words, X2, X3);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x8A7A879D, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x14F50F3B, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x29EA1E76, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x53D43CEC, Words[3], Words[7]);
    // Rounds 60..63.
    X0 = Sm3Expand4(X0, X1, X2, X3);
    Sm3PublishWords(Words, X3, X0);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xA7A879D8, Words[0], Words[4]);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x4F50F3B1, Words[1], Words[5]);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x9EA1E762, Words[2], Words[6]);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x3D43CEC5, Words[3], Words[7]);

    Context->State[0] ^= A;
    Context->State[1] ^= B;
    Context->State[2] ^= C;
    Context->State[3] ^= D;
    Context->State[4] ^= E;
    Context->State[5] ^= F;
    Context->State[6] ^= G;
    Context->State[7] ^= H;
  }
  return EFI_SUCCESS;
}

/**
  Starts a computation: the whole context zeroed, then the initial value.

  @param[out] Context  The context to set up.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3Init(OUT Sm3Context *Context) {
  ZeroMem(Context, sizeof(*Context));
  for (UINTN Index = 0; Index < ARRAY_SIZE(SM3_INITIAL_STATE); Index++) {
    Context->State[Index] = SM3_INITIAL_STATE[Index];
  }
  return EFI_SUCCESS;
}

/**
  Absorbs Length bytes. Whole blocks are compressed straight from Data;
  only a head and a tail pass through the block buffer.

  @param[in,out] Context  A context set up by Sm3Init.
  @param[in]     Data     The bytes; may be NULL only when Length is 0.
  @param[in]     Length   Byte count (word-sized).

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3Update(IN OUT Sm3Context *Context, IN CONST VOID *Data, IN UINTN Length) {
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Data);
  if (Length == 0) {
    return EFI_SUCCESS;
  }

  // The bit count is 8 x Length over two words; the high word also takes
  // the bits of Length that a 32-bit product would lose.
  UINT32 Low = Context->BitCountLow + (UINT32)(Length << 3);
  if (Low < Context->BitCountLow) {
    Context->BitCountHigh++;
  }
  Context->BitCountLow = Low;
  Context->BitCountHigh += (UINT32)(Length >> 29);

  if (Context->BufferedCount != 0) {
    UINTN Room = SM3_BLOCK_SIZE - Context->BufferedCount;
    if (Length < Room) {
      CopyMem(Context->Block + Context->BufferedCount, Bytes, Length);
      Context->BufferedCount += (UINT32)Length;
      return EFI_SUCCESS;
    }
    CopyMem(Context->Block + Context->BufferedCount, Bytes, Room);
    Sm3Compress(Context, Context->Block, 1);
    Context->BufferedCount = 0;
    ZeroMem(Context->Block, SM3_BLOCK_SIZE);
    Bytes += Room;
    Length -= Room;
  }

  UINTN Blocks = Length / SM3_BLOCK_SIZE;
  if (Blocks > 0) {
    Sm3Compress(Context, Bytes, Blocks);
    Bytes += Blocks * SM3_BLOCK_SIZE;
    Length -= Blocks * SM3_BLOCK_SIZE;
  }
  if (Length > 0) {
    CopyMem(Context->Block, Bytes, Length);
  }
  Context->BufferedCount = (UINT32)Length;
  return EFI_SUCCESS;
}

/**
  Pads the message and writes the digest, A first, each word big-endian.
  The buffered count and the block buffer are cleared afterwards.

  @param[in,out] Context  A context with fewer than 64 bytes buffered.
  @param[out]    Digest   32 bytes.

  @retval TRUE  Always.
**/
BOOLEAN Sm3Final(IN OUT Sm3Context *Context, OUT UINT8 *Digest) {
  UINT32 Position = Context->BufferedCount;
  Context->Block[Position++] = 0x80;
  if (Position > SM3_LENGTH_OFFSET) {
    ZeroMem(Context->Block + Position, SM3_BLOCK_SIZE - Position);
    Sm3Compress(Context, Context->Block, 1);
    Position = 0;
  }
  ZeroMem(Context->Block + Position, SM3_LENGTH_OFFSET - Position);
  DigestStoreBe32(Context->Block + SM3_LENGTH_OFFSET, Context->BitCountHigh);
  DigestStoreBe32(Context->Block + SM3_LENGTH_OFFSET + 4, Context->BitCountLow);
  Sm3Compress(Context, Context->Block, 1);

  Context->BufferedCount = 0;
  ZeroMem(Context->Block, SM3_BLOCK_SIZE);
  for (UINTN Index = 0; Index < ARRAY_SIZE(Context->State); Index++) {
    DigestStoreBe32(Digest + 4 * Index, Context->State[Index]);
  }
  return TRUE;
}

/**
  One-shot SM3 of DataSize bytes into the caller's 32-byte buffer.

  @param[in]  Data       The bytes to hash; may be NULL only when DataSize is 0.
  @param[in]  DataSize   Byte count (word-sized).
  @param[out] HashValue  32 bytes; may overlap Data.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3HashAll(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *HashValue) {
  Sm3Context Context;
  UINT8 Result[SM3_DIGEST_SIZE];

  Sm3Init(&Context);
  Sm3Update(&Context, Data, DataSize);
  Sm3Final(&Context, Result);
  CopyMem(HashValue, Result, sizeof(Result));
  return EFI_SUCCESS;
}
