// SM3 of GB/T 32905-2016: the hasher behind the default hash policy.
#include "digest/Sm3.h"

#include "Library/BaseMemoryLib.h"
#include "digest/DigestBytes.h"

namespace {

// The SM3 initial value IV.
constexpr UINT32 SM3_INITIAL_STATE[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// Offset of the 64-bit message length in the last padded block.
constexpr UINT32 SM3_LENGTH_OFFSET = 56;

}  // namespace

// P0 and P1 with the rotations nested: X ^ (X <<< 9) ^ (X <<< 17) is
// X ^ ((X ^ (X <<< 8)) <<< 9). Same value, one register copy fewer.
#define SM3_P0(X) ((X) ^ DigestRotl32((X) ^ DigestRotl32(X, 8), 9))
#define SM3_P1(X) ((X) ^ DigestRotl32((X) ^ DigestRotl32(X, 8), 15))
#define SM3_FF_LOW(X, Y, Z) ((X) ^ (Y) ^ (Z))
#define SM3_GG_LOW(X, Y, Z) ((X) ^ (Y) ^ (Z))
#define SM3_FF_HIGH(X, Y, Z) (((X) & (Y)) | (((X) | (Y)) & (Z)))
#define SM3_GG_HIGH(X, Y, Z) ((Z) ^ ((X) & ((Y) ^ (Z))))

// One round j with the rotated constant T = T_j <<< (j mod 32), W = W_j and
// W4 = W_(j+4), so W'_j = W ^ W4. The working variables are not shifted:
// the round leaves the new A in D and the new E in H, rotates B and F in
// place, and the next round is written with (D, A, B, C, H, E, F, G).
#define SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, T, W, W4)  \
  do {                                                      \
    UINT32 A12 = DigestRotl32(A, 12);                       \
    UINT32 Ss1 = DigestRotl32(A12 + E + (T), 7);            \
    UINT32 Tt2 = GG(E, F, G) + H + Ss1 + (W);               \
    D = FF(A, B, C) + D + (Ss1 ^ A12) + ((W) ^ (W4));       \
    B = DigestRotl32(B, 9);                                 \
    H = SM3_P0(Tt2);                                        \
    F = DigestRotl32(F, 19);                                \
  } while (FALSE)

#define SM3_ROUND_LOW(A, B, C, D, E, F, G, H, T, W, W4) \
  SM3_ROUND(SM3_FF_LOW, SM3_GG_LOW, A, B, C, D, E, F, G, H, T, W, W4)
#define SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, T, W, W4) \
  SM3_ROUND(SM3_FF_HIGH, SM3_GG_HIGH, A, B, C, D, E, F, G, H, T, W, W4)

// Message expansion in a 16-word window: W_k replaces W_(k-16) from
// W_(k-9), W_(k-3), W_(k-13) and W_(k-6). It runs four rounds ahead, as
// round j needs W_(j+4) for W'_j.
#define SM3_EXPAND(W16, W9, W3, W13, W6) \
  W16 = SM3_P1((W16) ^ (W9) ^ DigestRotl32(W3, 15)) ^ DigestRotl32(W13, 7) ^ (W6)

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

    UINT32 W0 = DigestLoadBe32(Data + 0);
    UINT32 W1 = DigestLoadBe32(Data + 4);
    UINT32 W2 = DigestLoadBe32(Data + 8);
    UINT32 W3 = DigestLoadBe32(Data + 12);
    UINT32 W4 = DigestLoadBe32(Data + 16);
    UINT32 W5 = DigestLoadBe32(Data + 20);
    UINT32 W6 = DigestLoadBe32(Data + 24);
    UINT32 W7 = DigestLoadBe32(Data + 28);
    UINT32 W8 = DigestLoadBe32(Data + 32);
    UINT32 W9 = DigestLoadBe32(Data + 36);
    UINT32 W10 = DigestLoadBe32(Data + 40);
    UINT32 W11 = DigestLoadBe32(Data + 44);
    UINT32 W12 = DigestLoadBe32(Data + 48);
    UINT32 W13 = DigestLoadBe32(Data + 52);
    UINT32 W14 = DigestLoadBe32(Data + 56);
    UINT32 W15 = DigestLoadBe32(Data + 60);

    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0x79CC4519, W0, W4);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0xF3988A32, W1, W5);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0xE7311465, W2, W6);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0xCE6228CB, W3, W7);
    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0x9CC45197, W4, W8);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0x3988A32F, W5, W9);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0x7311465E, W6, W10);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0xE6228CBC, W7, W11);
    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0xCC451979, W8, W12);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0x988A32F3, W9, W13);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0x311465E7, W10, W14);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0x6228CBCE, W11, W15);
    SM3_EXPAND(W0, W7, W13, W3, W10);
    SM3_ROUND_LOW(A, B, C, D, E, F, G, H, 0xC451979C, W12, W0);
    SM3_EXPAND(W1, W8, W14, W4, W11);
    SM3_ROUND_LOW(D, A, B, C, H, E, F, G, 0x88A32F39, W13, W1);
    SM3_EXPAND(W2, W9, W15, W5, W12);
    SM3_ROUND_LOW(C, D, A, B, G, H, E, F, 0x11465E73, W14, W2);
    SM3_EXPAND(W3, W10, W0, W6, W13);
    SM3_ROUND_LOW(B, C, D, A, F, G, H, E, 0x228CBCE6, W15, W3);
    SM3_EXPAND(W4, W11, W1, W7, W14);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x9D8A7A87, W0, W4);
    SM3_EXPAND(W5, W12, W2, W8, W15);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x3B14F50F, W1, W5);
    SM3_EXPAND(W6, W13, W3, W9, W0);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x7629EA1E, W2, W6);
    SM3_EXPAND(W7, W14, W4, W10, W1);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xEC53D43C, W3, W7);
    SM3_EXPAND(W8, W15, W5, W11, W2);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xD8A7A879, W4, W8);
    SM3_EXPAND(W9, W0, W6, W12, W3);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xB14F50F3, W5, W9);
    SM3_EXPAND(W10, W1, W7, W13, W4);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x629EA1E7, W6, W10);
    SM3_EXPAND(W11, W2, W8, W14, W5);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xC53D43CE, W7, W11);
    SM3_EXPAND(W12, W3, W9, W15, W6);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x8A7A879D, W8, W12);
    SM3_EXPAND(W13, W4, W10, W0, W7);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x14F50F3B, W9, W13);
    SM3_EXPAND(W14, W5, W11, W1, W8);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x29EA1E76, W10, W14);
    SM3_EXPAND(W15, W6, W12, W2, W9);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x53D43CEC, W11, W15);
    SM3_EXPAND(W0, W7, W13, W3, W10);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xA7A879D8, W12, W0);
    SM3_EXPAND(W1, W8, W14, W4, W11);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x4F50F3B1, W13, W1);
    SM3_EXPAND(W2, W9, W15, W5, W12);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x9EA1E762, W14, W2);
    SM3_EXPAND(W3, W10, W0, W6, W13);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x3D43CEC5, W15, W3);
    SM3_EXPAND(W4, W11, W1, W7, W14);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x7A879D8A, W0, W4);
    SM3_EXPAND(W5, W12, W2, W8, W15);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xF50F3B14, W1, W5);
    SM3_EXPAND(W6, W13, W3, W9, W0);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0xEA1E7629, W2, W6);
    SM3_EXPAND(W7, W14, W4, W10, W1);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xD43CEC53, W3, W7);
    SM3_EXPAND(W8, W15, W5, W11, W2);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xA879D8A7, W4, W8);
    SM3_EXPAND(W9, W0, W6, W12, W3);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x50F3B14F, W5, W9);
    SM3_EXPAND(W10, W1, W7, W13, W4);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0xA1E7629E, W6, W10);
    SM3_EXPAND(W11, W2, W8, W14, W5);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x43CEC53D, W7, W11);
    SM3_EXPAND(W12, W3, W9, W15, W6);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x879D8A7A, W8, W12);
    SM3_EXPAND(W13, W4, W10, W0, W7);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x0F3B14F5, W9, W13);
    SM3_EXPAND(W14, W5, W11, W1, W8);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x1E7629EA, W10, W14);
    SM3_EXPAND(W15, W6, W12, W2, W9);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x3CEC53D4, W11, W15);
    SM3_EXPAND(W0, W7, W13, W3, W10);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x79D8A7A8, W12, W0);
    SM3_EXPAND(W1, W8, W14, W4, W11);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xF3B14F50, W13, W1);
    SM3_EXPAND(W2, W9, W15, W5, W12);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0xE7629EA1, W14, W2);
    SM3_EXPAND(W3, W10, W0, W6, W13);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xCEC53D43, W15, W3);
    SM3_EXPAND(W4, W11, W1, W7, W14);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x9D8A7A87, W0, W4);
    SM3_EXPAND(W5, W12, W2, W8, W15);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x3B14F50F, W1, W5);
    SM3_EXPAND(W6, W13, W3, W9, W0);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x7629EA1E, W2, W6);
    SM3_EXPAND(W7, W14, W4, W10, W1);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xEC53D43C, W3, W7);
    SM3_EXPAND(W8, W15, W5, W11, W2);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xD8A7A879, W4, W8);
    SM3_EXPAND(W9, W0, W6, W12, W3);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0xB14F50F3, W5, W9);
    SM3_EXPAND(W10, W1, W7, W13, W4);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x629EA1E7, W6, W10);
    SM3_EXPAND(W11, W2, W8, W14, W5);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0xC53D43CE, W7, W11);
    SM3_EXPAND(W12, W3, W9, W15, W6);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0x8A7A879D, W8, W12);
    SM3_EXPAND(W13, W4, W10, W0, W7);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x14F50F3B, W9, W13);
    SM3_EXPAND(W14, W5, W11, W1, W8);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x29EA1E76, W10, W14);
    SM3_EXPAND(W15, W6, W12, W2, W9);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x53D43CEC, W11, W15);
    SM3_EXPAND(W0, W7, W13, W3, W10);
    SM3_ROUND_HIGH(A, B, C, D, E, F, G, H, 0xA7A879D8, W12, W0);
    SM3_EXPAND(W1, W8, W14, W4, W11);
    SM3_ROUND_HIGH(D, A, B, C, H, E, F, G, 0x4F50F3B1, W13, W1);
    SM3_EXPAND(W2, W9, W15, W5, W12);
    SM3_ROUND_HIGH(C, D, A, B, G, H, E, F, 0x9EA1E762, W14, W2);
    SM3_EXPAND(W3, W10, W0, W6, W13);
    SM3_ROUND_HIGH(B, C, D, A, F, G, H, E, 0x3D43CEC5, W15, W3);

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
