// SPDX-License-Identifier: BSD-2-Clause-Patent
// SHA-256 of FIPS 180-4: the incremental hasher, its compression function and
// the one-shot routine.
#include "digest/Sha256.h"

#include "Library/BaseMemoryLib.h"
#include "digest/DigestBytes.h"
#include "digest/DigestVector.h"

namespace {

// The SHA-256 initial hash value H(0).
constexpr UINT32 SHA256_INITIAL_STATE[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                            0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The 64 round constants K, four to a row: row n goes with rounds 4n..4n+3.
alignas(16) constexpr UINT32 SHA256_K[16][4] = {
    {0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5},
    {0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5},
    {0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3},
    {0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174},
    {0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC},
    {0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA},
    {0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7},
    {0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967},
    {0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13},
    {0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85},
    {0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3},
    {0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070},
    {0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5},
    {0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3},
    {0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208},
    {0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2},
};

// Offset of the 64-bit message length in the last padded block.
constexpr UINT32 SHA256_LENGTH_OFFSET = 56;

}  // namespace

// Sigma0 of FIPS 180-4 with the rotations nested: ROTR2 ^ ROTR13 ^ ROTR22 is
// ROTR2(X ^ ROTR11(X ^ ROTR9(X))), fewer register copies. Sigma1 stays flat:
// it lies on the round's longest dependency chain, where the three
// independent rotations are quicker.
#define SHA256_BSIG0(X) DigestRotr32((X) ^ DigestRotr32((X) ^ DigestRotr32(X, 9), 11), 2)
#define SHA256_BSIG1(X) (DigestRotr32(X, 6) ^ DigestRotr32(X, 11) ^ DigestRotr32(X, 25))
#define SHA256_CH(X, Y, Z) ((Z) ^ ((X) & ((Y) ^ (Z))))

// One round; Kw is K[t] + W[t]. The eight working variables are not shifted:
// each round names them one place further on, so round t leaves the new "a"
// in H and the new "e" in D, and the next round is written with
// (H, A, B, C, D, E, F, G). Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this
// round's b ^ c is the previous round's a ^ b: AB and BC trade places from
// round to round.
#define SHA256_ROUND(A, B, C, D, E, F, G, H, Kw, AB, BC)         \
  do {                                                           \
    H += (Kw);                                                   \
    H += SHA256_CH(E, F, G);                                     \
    H += SHA256_BSIG1(E);                                        \
    D += H;                                                      \
    AB = (A) ^ (B);                                              \
    H += SHA256_BSIG0(A) + ((B) ^ (AB & BC));                    \
  } while (FALSE)

// sigma0 of four words.
DIGEST_VECTOR_INLINE DIGEST_V4 Sha256SmallSigma0x4(DIGEST_V4 X) {
  return DigestRotr128<7>(X) ^ DigestRotr128<18>(X) ^ (X >> 3);
}

// sigma1 of the two words that Pairs holds as w:w in each 64-bit lane (a
// 64-bit shift of w:w leaves the 32-bit rotation in the low half). The
// results are in lanes 0 and 2.
DIGEST_VECTOR_INLINE DIGEST_V4 Sha256SmallSigma1x2(DIGEST_V4 Pairs) {
  DIGEST_V2 Wide = (DIGEST_V2)Pairs;
  return (DIGEST_V4)((Wide >> 17) ^ (Wide >> 19)) ^ (Pairs >> 10);
}

/**
  Four schedule words: W[t..t+3] from the window W[t-16..t-1], where
  W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]. W[t+2] and
  W[t+3] need W[t] and W[t+1], so sigma1 goes in two halves.

  @param[in] X0..X3  W[t-16..t-13], W[t-12..t-9], W[t-8..t-5], W[t-4..t-1].

  @return W[t..t+3].
**/
DIGEST_VECTOR_INLINE DIGEST_V4 Sha256Schedule4(DIGEST_V4 X0, DIGEST_V4 X1, DIGEST_V4 X2, DIGEST_V4 X3) {
  DIGEST_V4 Words = X0 + Sha256SmallSigma0x4(DigestNext1(X0, X1)) + DigestNext1(X2, X3);
  DIGEST_V4 Sigma = Sha256SmallSigma1x2(__builtin_shufflevector(X3, X3, 2, 2, 3, 3));
  Words += __builtin_shufflevector(Sigma, DIGEST_V4_ZERO, 0, 2, 4, 4);
  Sigma = Sha256SmallSigma1x2(__builtin_shufflevector(Words, Words, 0, 0, 1, 1));
  Words += __builtin_shufflevector(DIGEST_V4_ZERO, Sigma, 0, 0, 4, 6);
  return Words;
}

/**
  Stores K + W of four rounds where the rounds read them.

  @param[out] Slot   4 words.
  @param[in]  Words  W[t..t+3].
  @param[in]  K      K[t..t+3].
**/
DIGEST_VECTOR_INLINE VOID Sha256PublishKw(UINT32 *Slot, DIGEST_V4 Words, CONST UINT32 *K) {
  DigestStore128(Slot, Words + DigestLoad128(K));
  DigestPublish<4>(Slot);
}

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
  UINT32 XorAb;
  UINT32 XorBc = B ^ C;

  // The window: W[t-16..t-1], four words to a vector, each new group of
  // four replacing the oldest. Kw holds K + W for this group of rounds and
  // the next.
  DIGEST_V4 X0 = DigestLoadBe128(Block);
  DIGEST_V4 X1 = DigestLoadBe128(Block + 16);
  DIGEST_V4 X2 = DigestLoadBe128(Block + 32);
  DIGEST_V4 X3 = DigestLoadBe128(Block + 48);
  alignas(16) UINT32 Kw[8];
  Sha256PublishKw(Kw, X0, SHA256_K[0]);

  // Rounds 0..3; the schedule runs one group ahead.
  Sha256PublishKw(Kw + 4, X1, SHA256_K[1]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 4..7.
  Sha256PublishKw(Kw + 0, X2, SHA256_K[2]);
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);
  // Rounds 8..11.
  Sha256PublishKw(Kw + 4, X3, SHA256_K[3]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 12..15.
  X0 = Sha256Schedule4(X0, X1, X2, X3);
  Sha256PublishKw(Kw + 0, X0, SHA256_K[4]);
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);
  // Rounds 16..19.
  X1 = Sha256Schedule4(X1, X2, X3, X0);
  Sha256PublishKw(Kw + 4, X1, SHA256_K[5]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 20..23.
  X2 = Sha256Schedule4(X2, X3, X0, X1);
  Sha256PublishKw(Kw + 0, X2, SHA256_K[6]);
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);
  // Rounds 24..27.
  X3 = Sha256Schedule4(X3, X0, X1, X2);
  Sha256PublishKw(Kw + 4, X3, SHA256_K[7]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 28..31.
  X0 = Sha256Schedule4(X0, X1, X2, X3);
  Sha256PublishKw(Kw + 0, X0, SHA256_K[8]);
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);
  // Rounds 32..35.
  X1 = Sha256Schedule4(X1, X2, X3, X0);
  Sha256PublishKw(Kw + 4, X1, SHA256_K[9]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 36..39.
  X2 = Sha256Schedule4(X2, X3, X0, X1);
  Sha256PublishKw(Kw + 0, X2, SHA256_K[10]);
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);
  // Rounds 40..43.
  X3 = Sha256Schedule4(X3, X0, X1, X2);
  Sha256PublishKw(Kw + 4, X3, SHA256_K[11]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 44..47.
  X0 = Sha256Schedule4(X0, X1, X2, X3);
  Sha256PublishKw(Kw + 0, X0, SHA256_K[12]);
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);
  // Rounds 48..51.
  X1 = Sha256Schedule4(X1, X2, X3, X0);
  Sha256PublishKw(Kw + 4, X1, SHA256_K[13]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 52..55.
  X2 = Sha256Schedule4(X2, X3, X0, X1);
  Sha256PublishKw(Kw + 0, X2, SHA256_K[14]);
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);
  // Rounds 56..59.
  X3 = Sha256Schedule4(X3, X0, X1, X2);
  Sha256PublishKw(Kw + 4, X3, SHA256_K[15]);
  SHA256_ROUND(A, B, C, D, E, F, G, H, Kw[0], XorAb, XorBc);
  SHA256_ROUND(H, A, B, C, D, E, F, G, Kw[1], XorBc, XorAb);
  SHA256_ROUND(G, H, A, B, C, D, E, F, Kw[2], XorAb, XorBc);
  SHA256_ROUND(F, G, H, A, B, C, D, E, Kw[3], XorBc, XorAb);
  // Rounds 60..63.
  SHA256_ROUND(E, F, G, H, A, B, C, D, Kw[4], XorAb, XorBc);
  SHA256_ROUND(D, E, F, G, H, A, B, C, Kw[5], XorBc, XorAb);
  SHA256_ROUND(C, D, E, F, G, H, A, B, Kw[6], XorAb, XorBc);
  SHA256_ROUND(B, C, D, E, F, G, H, A, Kw[7], XorBc, XorAb);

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
  Sha256HashAll with the piece size as a parameter, so that the feeding of
  a long buffer in pieces can be shown on short buffers.

  @param[in]  Data       The bytes to hash; may be NULL only when DataSize is 0.
  @param[in]  DataSize   Byte count (word-sized).
  @param[in]  MaxPiece   Largest piece handed to one Sha256Update; not 0.
  @param[out] HashValue  32 bytes; may overlap Data.

  @retval EFI_SUCCESS            HashValue holds the digest.
  @retval EFI_INVALID_PARAMETER  MaxPiece is 0; HashValue is untouched.
**/
EFI_STATUS Sha256HashAllInPieces(IN CONST VOID *Data, IN UINTN DataSize, IN UINT32 MaxPiece, OUT UINT8 *HashValue) {
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Data);
  Sha256Context Context;
  UINT8 Result[SHA256_DIGEST_SIZE];

  Sha256Init(&Context);
  EFI_STATUS Status = Sha256ForEachPiece(
      DataSize, MaxPiece, [&](UINTN Offset, UINT32 PieceLength) { Sha256Update(&Context, Bytes + Offset, PieceLength); });
  if (!EFI_ERROR(Status)) {
    Sha256Final(&Context, Result);
    CopyMem(HashValue, Result, sizeof(Result));
  }
  // The input may be a password and the digest the value derived from it
  // (SetTpm2bAuth): neither stays behind on the stack.
  SecureZeroMem(&Context, sizeof(Context));
  SecureZeroMem(Result, sizeof(Result));
  return Status;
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
  // Sha256Update counts in 32 bits; a longer buffer handed over in one call
  // would be cut to its low 32 bits and give the digest of another message.
  return Sha256HashAllInPieces(Data, DataSize, SHA256_UPDATE_PIECE_MAX, HashValue);
}
