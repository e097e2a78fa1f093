// SHA-256 of FIPS 180-4: the incremental hasher, its compression function and
// the one-shot routine.
#include "digest/Sha256.h"

#include "Library/BaseMemoryLib.h"
#include "digest/DigestBytes.h"

namespace {

// The SHA-256 initial hash value H(0).
constexpr UINT32 SHA256_INITIAL_STATE[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                            0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Offset of the 64-bit message length in the last padded block.
constexpr UINT32 SHA256_LENGTH_OFFSET = 56;

}  // namespace

// The sigma functions with the rotations nested: ROTR2 ^ ROTR13 ^ ROTR22 is
// ROTR2(X ^ ROTR11(X ^ ROTR9(X))). Same value, fewer register copies on a
// two-operand instruction set.
#define SHA256_BSIG0(X) DigestRotr32((X) ^ DigestRotr32((X) ^ DigestRotr32(X, 9), 11), 2)
#define SHA256_BSIG1(X) DigestRotr32((X) ^ DigestRotr32((X) ^ DigestRotr32(X, 14), 5), 6)
#define SHA256_SSIG0(X) (DigestRotr32((X) ^ DigestRotr32(X, 11), 7) ^ ((X) >> 3))
#define SHA256_SSIG1(X) (DigestRotr32((X) ^ DigestRotr32(X, 2), 17) ^ ((X) >> 10))
#define SHA256_CH(X, Y, Z) ((Z) ^ ((X) & ((Y) ^ (Z))))

// One round. The eight working variables are not shifted: each round names
// them one place further on, so round i leaves the new "a" in H and the new
// "e" in D, and the next round is written with (H, A, B, C, D, E, F, G).
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the
// previous round's a ^ b: AB and BC trade places from round to round.
#define SHA256_ROUND(A, B, C, D, E, F, G, H, K, W, AB, BC)         \
  do {                                                             \
    H += SHA256_BSIG1(E) + SHA256_CH(E, F, G) + (K) + (W);         \
    D += H;                                                        \
    AB = (A) ^ (B);                                                \
    H += SHA256_BSIG0(A) + ((B) ^ (AB & BC));                      \
  } while (FALSE)

// Rounds 16..63: the schedule word W[t] replaces W[t-16] in the 16-word
// window, from W[t-15], W[t-7] and W[t-2], then the round uses it.
#define SHA256_STEP(A, B, C, D, E, F, G, H, K, W0, W1, W9, W14, AB, BC)  \
  do {                                                                   \
    W0 += SHA256_SSIG1(W14) + W9 + SHA256_SSIG0(W1);                     \
    SHA256_ROUND(A, B, C, D, E, F, G, H, K, W0, AB, BC);                 \
  } while (FALSE)

/**
  Starts a computation: bit count and buffered count 0, state the SHA-256
  initial hash value. The block buffer is left as it is.

  @param[out] Context  The context to set up.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sha256Init(OUT Sha256Context *Context) {
  Context->BitCount = 0;
  Context->BufferedCount = 0;
  for (UINTN Index = 0; Index < ARRAY_SIZE(SHA256_INITIAL_STATE); Index++) {
    Context->State[Index] = SHA256_INITIAL_STATE[Index];
  }
  return EFI_SUCCESS;
}

/**
  Compresses one 64-byte block into the state. Rounds are written out and
  the message schedule lives in a rolling window of 16 words.

  @param[in,out] Context  The context whose state is updated.
  @param[in]     Block    64 bytes of message.

  @retval 0  Always.
**/
INT32 Sha256Transform(IN OUT Sha256Context *Context, IN CONST UINT8 *Block) {
  UINT32 A = Context->State[0];
  UINT32 B = Context->State[1];
  UINT32 C = Context->State[2];
  UINT32 D = Context->State[3];
  UINT32 E = Context->State[4];
  UINT32 F = Context->State[5];
  UINT32 G = Context->State[6];
  UINT32 H = Context->State[7];

  UINT32 W0 = DigestLoadBe32(Block + 0);
  UINT32 W1 = DigestLoadBe32(Block + 4);
  UINT32 W2 = DigestLoadBe32(Block + 8);
  UINT32 W3 = DigestLoadBe32(Block + 12);
  UINT32 W4 = DigestLoadBe32(Block + 16);
  UINT32 W5 = DigestLoadBe32(Block + 20);
  UINT32 W6 = DigestLoadBe32(Block + 24);
  UINT32 W7 = DigestLoadBe32(Block + 28);
  UINT32 W8 = DigestLoadBe32(Block + 32);
  UINT32 W9 = DigestLoadBe32(Block + 36);
  UINT32 W10 = DigestLoadBe32(Block + 40);
  UINT32 W11 = DigestLoadBe32(Block + 44);
  UINT32 W12 = DigestLoadBe32(Block + 48);
  UINT32 W13 = DigestLoadBe32(Block + 52);
  UINT32 W14 = DigestLoadBe32(Block + 56);
  UINT32 W15 = DigestLoadBe32(Block + 60);
  UINT32 X0;
  UINT32 X1 = B ^ C;

  SHA256_ROUND(A, B, C, D, E, F, G, H, 0x428A2F98, W0, X0, X1);
  SHA256_ROUND(H, A, B, C, D, E, F, G, 0x71374491, W1, X1, X0);
  SHA256_ROUND(G, H, A, B, C, D, E, F, 0xB5C0FBCF, W2, X0, X1);
  SHA256_ROUND(F, G, H, A, B, C, D, E, 0xE9B5DBA5, W3, X1, X0);
  SHA256_ROUND(E, F, G, H, A, B, C, D, 0x3956C25B, W4, X0, X1);
  SHA256_ROUND(D, E, F, G, H, A, B, C, 0x59F111F1, W5, X1, X0);
  SHA256_ROUND(C, D, E, F, G, H, A, B, 0x923F82A4, W6, X0, X1);
  SHA256_ROUND(B, C, D, E, F, G, H, A, 0xAB1C5ED5, W7, X1, X0);
  SHA256_ROUND(A, B, C, D, E, F, G, H, 0xD807AA98, W8, X0, X1);
  SHA256_ROUND(H, A, B, C, D, E, F, G, 0x12835B01, W9, X1, X0);
  SHA256_ROUND(G, H, A, B, C, D, E, F, 0x243185BE, W10, X0, X1);
  SHA256_ROUND(F, G, H, A, B, C, D, E, 0x550C7DC3, W11, X1, X0);
  SHA256_ROUND(E, F, G, H, A, B, C, D, 0x72BE5D74, W12, X0, X1);
  SHA256_ROUND(D, E, F, G, H, A, B, C, 0x80DEB1FE, W13, X1, X0);
  SHA256_ROUND(C, D, E, F, G, H, A, B, 0x9BDC06A7, W14, X0, X1);
  SHA256_ROUND(B, C, D, E, F, G, H, A, 0xC19BF174, W15, X1, X0);
  SHA256_STEP(A, B, C, D, E, F, G, H, 0xE49B69C1, W0, W1, W9, W14, X0, X1);
  SHA256_STEP(H, A, B, C, D, E, F, G, 0xEFBE4786, W1, W2, W10, W15, X1, X0);
  SHA256_STEP(G, H, A, B, C, D, E, F, 0x0FC19DC6, W2, W3, W11, W0, X0, X1);
  SHA256_STEP(F, G, H, A, B, C, D, E, 0x240CA1CC, W3, W4, W12, W1, X1, X0);
  SHA256_STEP(E, F, G, H, A, B, C, D, 0x2DE92C6F, W4, W5, W13, W2, X0, X1);
  SHA256_STEP(D, E, F, G, H, A, B, C, 0x4A7484AA, W5, W6, W14, W3, X1, X0);
  SHA256_STEP(C, D, E, F, G, H, A, B, 0x5CB0A9DC, W6, W7, W15, W4, X0, X1);
  SHA256_STEP(B, C, D, E, F, G, H, A, 0x76F988DA, W7, W8, W0, W5, X1, X0);
  SHA256_STEP(A, B, C, D, E, F, G, H, 0x983E5152, W8, W9, W1, W6, X0, X1);
  SHA256_STEP(H, A, B, C, D, E, F, G, 0xA831C66D, W9, W10, W2, W7, X1, X0);
  SHA256_STEP(G, H, A, B, C, D, E, F, 0xB00327C8, W10, W11, W3, W8, X0, X1);
  SHA256_STEP(F, G, H, A, B, C, D, E, 0xBF597FC7, W11, W12, W4, W9, X1, X0);
  SHA256_STEP(E, F, G, H, A, B, C, D, 0xC6E00BF3, W12, W13, W5, W10, X0, X1);
  SHA256_STEP(D, E, F, G, H, A, B, C, 0xD5A79147, W13, W14, W6, W11, X1, X0);
  SHA256_STEP(C, D, E, F, G, H, A, B, 0x06CA6351, W14, W15, W7, W12, X0, X1);
  SHA256_STEP(B, C, D, E, F, G, H, A, 0x14292967, W15, W0, W8, W13, X1, X0);
  SHA256_STEP(A, B, C, D, E, F, G, H, 0x27B70A85, W0, W1, W9, W14, X0, X1);
  SHA256_STEP(H, A, B, C, D, E, F, G, 0x2E1B2138, W1, W2, W10, W15, X1, X0);
  SHA256_STEP(G, H, A, B, C, D, E, F, 0x4D2C6DFC, W2, W3, W11, W0, X0, X1);
  SHA256_STEP(F, G, H, A, B, C, D, E, 0x53380D13, W3, W4, W12, W1, X1, X0);
  SHA256_STEP(E, F, G, H, A, B, C, D, 0x650A7354, W4, W5, W13, W2, X0, X1);
  SHA256_STEP(D, E, F, G, H, A, B, C, 0x766A0ABB, W5, W6, W14, W3, X1, X0);
  SHA256_STEP(C, D, E, F, G, H, A, B, 0x81C2C92E, W6, W7, W15, W4, X0, X1);
  SHA256_STEP(B, C, D, E, F, G, H, A, 0x92722C85, W7, W8, W0, W5, X1, X0);
  SHA256_STEP(A, B, C, D, E, F, G, H, 0xA2BFE8A1, W8, W9, W1, W6, X0, X1);
  SHA256_STEP(H, A, B, C, D, E, F, G, 0xA81A664B, W9, W10, W2, W7, X1, X0);
  SHA256_STEP(G, H, A, B, C, D, E, F, 0xC24B8B70, W10, W11, W3, W8, X0, X1);
  SHA256_STEP(F, G, H, A, B, C, D, E, 0xC76C51A3, W11, W12, W4, W9, X1, X0);
  SHA256_STEP(E, F, G, H, A, B, C, D, 0xD192E819, W12, W13, W5, W10, X0, X1);
  SHA256_STEP(D, E, F, G, H, A, B, C, 0xD6990624, W13, W14, W6, W11, X1, X0);
  SHA256_STEP(C, D, E, F, G, H, A, B, 0xF40E3585, W14, W15, W7, W12, X0, X1);
  SHA256_STEP(B, C, D, E, F, G, H, A, 0x106AA070, W15, W0, W8, W13, X1, X0);
  SHA256_STEP(A, B, C, D, E, F, G, H, 0x19A4C116, W0, W1, W9, W14, X0, X1);
  SHA256_STEP(H, A, B, C, D, E, F, G, 0x1E376C08, W1, W2, W10, W15, X1, X0);
  SHA256_STEP(G, H, A, B, C, D, E, F, 0x2748774C, W2, W3, W11, W0, X0, X1);
  SHA256_STEP(F, G, H, A, B, C, D, E, 0x34B0BCB5, W3, W4, W12, W1, X1, X0);
  SHA256_STEP(E, F, G, H, A, B, C, D, 0x391C0CB3, W4, W5, W13, W2, X0, X1);
  SHA256_STEP(D, E, F, G, H, A, B, C, 0x4ED8AA4A, W5, W6, W14, W3, X1, X0);
  SHA256_STEP(C, D, E, F, G, H, A, B, 0x5B9CCA4F, W6, W7, W15, W4, X0, X1);
  SHA256_STEP(B, C, D, E, F, G, H, A, 0x682E6FF3, W7, W8, W0, W5, X1, X0);
  SHA256_STEP(A, B, C, D, E, F, G, H, 0x748F82EE, W8, W9, W1, W6, X0, X1);
  SHA256_STEP(H, A, B, C, D, E, F, G, 0x78A5636F, W9, W10, W2, W7, X1, X0);
  SHA256_STEP(G, H, A, B, C, D, E, F, 0x84C87814, W10, W11, W3, W8, X0, X1);
  SHA256_STEP(F, G, H, A, B, C, D, E, 0x8CC70208, W11, W12, W4, W9, X1, X0);
  SHA256_STEP(E, F, G, H, A, B, C, D, 0x90BEFFFA, W12, W13, W5, W10, X0, X1);
  SHA256_STEP(D, E, F, G, H, A, B, C, 0xA4506CEB, W13, W14, W6, W11, X1, X0);
  SHA256_STEP(C, D, E, F, G, H, A, B, 0xBEF9A3F7, W14, W15, W7, W12, X0, X1);
  SHA256_STEP(B, C, D, E, F, G, H, A, 0xC67178F2, W15, W0, W8, W13, X1, X0);

  Context->State[0] += A;
  Context->State[1] += B;
  Context->State[2] += C;
  Context->State[3] += D;
  Context->State[4] += E;
  Context->State[5] += F;
  Context->State[6] += G;
  Context->State[7] += H;
  return 0;
}

/**
  Absorbs Length bytes. Whole blocks still pass through the block buffer.

  @param[in,out] Context  A context set up by Sha256Init.
  @param[in]     Data     The bytes; may be NULL only when Length is 0.
  @param[in]     Length   Byte count of this piece (32 bits).

  @retval 0   The bytes were absorbed.
  @retval -1  A block transform reported failure; absorbing stopped there.
**/
INT32 Sha256Update(IN OUT Sha256Context *Context, IN CONST VOID *Data, IN UINT32 Length) {
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Data);
  while (Length > 0) {
    if (Context->BufferedCount == 0 && Length >= SHA256_BLOCK_SIZE) {
      DigestCopyBlock(Context->Block, Bytes);
      if (Sha256Transform(Context, Context->Block) != 0) {
        return -1;
      }
      Context->BitCount += SHA256_BLOCK_SIZE * 8;
      Bytes += SHA256_BLOCK_SIZE;
      Length -= SHA256_BLOCK_SIZE;
      continue;
    }
    UINT32 Room = SHA256_BLOCK_SIZE - Context->BufferedCount;
    UINT32 Piece = (Length < Room) ? Length : Room;
    CopyMem(Context->Block + Context->BufferedCount, Bytes, Piece);
    Context->BufferedCount += Piece;
    Bytes += Piece;
    Length -= Piece;
    if (Context->BufferedCount == SHA256_BLOCK_SIZE) {
      if (Sha256Transform(Context, Context->Block) != 0) {
        return -1;
      }
      Context->BitCount += SHA256_BLOCK_SIZE * 8;
      Context->BufferedCount = 0;
    }
  }
  return 0;
}

/**
  Pads the message and writes the digest, H0 first, each word big-endian.
  The context is not cleared.

  @param[in,out] Context  A context with fewer than 64 bytes buffered.
  @param[out]    Digest   32 bytes.

  @retval 0  Always.
**/
INT32 Sha256Final(IN OUT Sha256Context *Context, OUT UINT8 *Digest) {
  Context->BitCount += (UINT64)Context->BufferedCount * 8;
  Context->Block[Context->BufferedCount++] = 0x80;
  if (Context->BufferedCount > SHA256_LENGTH_OFFSET) {
    ZeroMem(Context->Block + Context->BufferedCount, SHA256_BLOCK_SIZE - Context->BufferedCount);
    Sha256Transform(Context, Context->Block);
    Context->BufferedCount = 0;
  }
  ZeroMem(Context->Block + Context->BufferedCount, SHA256_LENGTH_OFFSET - Context->BufferedCount);
  DigestStoreBe32(Context->Block + SHA256_LENGTH_OFFSET, (UINT32)(Context->BitCount >> 32));
  DigestStoreBe32(Context->Block + SHA256_LENGTH_OFFSET + 4, (UINT32)Context->BitCount);
  Sha256Transform(Context, Context->Block);
  for (UINTN Index = 0; Index < ARRAY_SIZE(Context->State); Index++) {
    DigestStoreBe32(Digest + 4 * Index, Context->State[Index]);
  }
  return 0;
}

/**
  One-shot SHA-256 of DataSize bytes into the caller's 32-byte buffer.
  Lengths of 4 GiB and more are fed to Sha256Update in 32-bit pieces.

  @param[in]  Data       The bytes to hash; may be NULL only when DataSize is 0.
  @param[in]  DataSize   Byte count (word-sized).
  @param[out] HashValue  32 bytes; may overlap Data.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sha256HashAll(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *HashValue) {
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Data);
  Sha256Context Context;
  UINT8 Result[SHA256_DIGEST_SIZE];

  Sha256Init(&Context);
  // Sha256Update counts in 32 bits; a longer buffer handed over in one call
  // would be cut to its low 32 bits and give the digest of another message.
  Sha256ForEachPiece(DataSize, SHA256_UPDATE_PIECE_MAX,
                     [&](UINTN Offset, UINT32 PieceLength) { Sha256Update(&Context, Bytes + Offset, PieceLength); });
  Sha256Final(&Context, Result);
  CopyMem(HashValue, Result, sizeof(Result));
  return EFI_SUCCESS;
}
