// SPDX-License-Identifier: BSD-2-Clause-Patent
// SHA-256 (FIPS 180-4): incremental hasher and one-shot routine.
//
// The TPM layer uses it for authorization values whatever the hash policy
// is; the digest front end uses it when the policy selects SHA-256.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINTN SHA256_DIGEST_SIZE = 32;
constexpr UINTN SHA256_BLOCK_SIZE = 64;

// Caller-owned state of one SHA-256 computation.
struct Sha256Context {
  UINT64 BitCount;        // message bits absorbed in completed blocks
  UINT32 State[8];        // H0..H7, host byte order
  UINT32 BufferedCount;   // bytes waiting in Block, 0..63 between calls
  UINT8 Block[SHA256_BLOCK_SIZE];
};
CHECK_OFFSET(Sha256Context, BitCount, 0);
CHECK_OFFSET(Sha256Context, State, 8);
CHECK_OFFSET(Sha256Context, BufferedCount, 40);
CHECK_OFFSET(Sha256Context, Block, 44);
CHECK_SIZE(Sha256Context, 112);

/**
  Starts a computation: bit count and buffered count 0, state the SHA-256
  initial hash value. The block buffer is left as it is.

  @param[out] Context  The context to set up.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sha256Init(OUT Sha256Context *Context);

/**
  Absorbs Length bytes. Whole blocks still pass through the block buffer.

  @param[in,out] Context  A context set up by Sha256Init.
  @param[in]     Data     The bytes; may be NULL only when Length is 0.
  @param[in]     Length   Byte count of this piece (32 bits).

  @retval 0   The bytes were absorbed.
  @retval -1  A block transform reported failure; absorbing stopped there.
**/
INT32 Sha256Update(IN OUT Sha256Context *Context, IN CONST VOID *Data, IN UINT32 Length);

/**
  Pads the message and writes the digest, H0 first, each word big-endian.
  The context is not cleared.

  @param[in,out] Context  A context with fewer than 64 bytes buffered.
  @param[out]    Digest   32 bytes.

  @retval 0  Always.
**/
INT32 Sha256Final(IN OUT Sha256Context *Context, OUT UINT8 *Digest);

/**
  Compresses one 64-byte block into the state. Rounds are written out and
  the message schedule lives in a rolling window of 16 words.

  @param[in,out] Context  The context whose state is updated.
  @param[in]     Block    64 bytes of message.

  @retval 0  Always.
**/
INT32 Sha256Transform(IN OUT Sha256Context *Context, IN CONST UINT8 *Block);

// The largest piece Sha256HashAll hands to Sha256Update at once: the largest
// whole number of blocks that fits the update's 32-bit count.
constexpr UINT32 SHA256_UPDATE_PIECE_MAX = 0xFFFFFFC0;

/**
  Splits a word-sized length into consecutive pieces of at most MaxPiece
  bytes and calls Feed(Offset, PieceLength) for each, in order. Nothing is
  fed for a length of 0.

  @param[in] Length    Total byte count.
  @param[in] MaxPiece  Largest piece; must not be 0.
  @param[in] Feed      Called as Feed(UINTN Offset, UINT32 PieceLength).

  @retval EFI_SUCCESS            Every piece was fed.
  @retval EFI_INVALID_PARAMETER  MaxPiece is 0; nothing was fed.
**/
template <typename FEED>
inline EFI_STATUS Sha256ForEachPiece(IN UINTN Length, IN UINT32 MaxPiece, IN FEED &&Feed) {
  if (MaxPiece == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Offset = 0;
  while (Length - Offset > 0) {
    UINTN Remaining = Length - Offset;
    UINT32 Piece = (Remaining > MaxPiece) ? MaxPiece : (UINT32)Remaining;
    Feed(Offset, Piece);
    Offset += Piece;
  }
  return EFI_SUCCESS;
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
EFI_STATUS Sha256HashAllInPieces(IN CONST VOID *Data, IN UINTN DataSize, IN UINT32 MaxPiece, OUT UINT8 *HashValue);

/**
  One-shot SHA-256 of DataSize bytes into the caller's 32-byte buffer.
  Lengths of 4 GiB and more are fed to Sha256Update in 32-bit pieces.

  @param[in]  Data       The bytes to hash; may be NULL only when DataSize is 0.
  @param[in]  DataSize   Byte count (word-sized).
  @param[out] HashValue  32 bytes; may overlap Data.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sha256HashAll(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *HashValue);
