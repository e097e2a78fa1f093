// SPDX-License-Identifier: BSD-2-Clause-Patent
// SM3 (GB/T 32905-2016): the digest the hash policy selects by default.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINTN SM3_DIGEST_SIZE = 32;
constexpr UINTN SM3_BLOCK_SIZE = 64;

// State of one SM3 computation.
struct Sm3Context {
  UINT32 State[8];        // V = A..H, host byte order
  UINT32 BitCountLow;     // message length in bits, low word
  UINT32 BitCountHigh;    // message length in bits, high word
  UINT8 Block[SM3_BLOCK_SIZE];
  UINT32 BufferedCount;   // bytes waiting in Block, 0..63 between steps
};
CHECK_OFFSET(Sm3Context, State, 0);
CHECK_OFFSET(Sm3Context, BitCountLow, 32);
CHECK_OFFSET(Sm3Context, BitCountHigh, 36);
CHECK_OFFSET(Sm3Context, Block, 40);
CHECK_OFFSET(Sm3Context, BufferedCount, 104);
CHECK_SIZE(Sm3Context, 108);

/**
  Starts a computation: the whole context zeroed, then the initial value.

  @param[out] Context  The context to set up.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3Init(OUT Sm3Context *Context);

/**
  Absorbs Length bytes. Whole blocks are compressed straight from Data;
  only a head and a tail pass through the block buffer.

  @param[in,out] Context  A context set up by Sm3Init.
  @param[in]     Data     The bytes; may be NULL only when Length is 0.
  @param[in]     Length   Byte count (word-sized).

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3Update(IN OUT Sm3Context *Context, IN CONST VOID *Data, IN UINTN Length);

/**
  Pads the message and writes the digest, A first, each word big-endian.
  The buffered count and the block buffer are cleared afterwards.

  @param[in,out] Context  A context with fewer than 64 bytes buffered.
  @param[out]    Digest   32 bytes.

  @retval TRUE  Always.
**/
BOOLEAN Sm3Final(IN OUT Sm3Context *Context, OUT UINT8 *Digest);

/**
  Compresses BlockCount consecutive 64-byte blocks into the state. Rounds
  are written out and the expanded message lives in a rolling window.

  @param[in,out] Context     The context whose state is updated.
  @param[in]     Data        BlockCount * 64 bytes, any alignment.
  @param[in]     BlockCount  Number of whole blocks.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3Compress(IN OUT Sm3Context *Context, IN CONST UINT8 *Data, IN UINTN BlockCount);

/**
  One-shot SM3 of DataSize bytes into the caller's 32-byte buffer.

  @param[in]  Data       The bytes to hash; may be NULL only when DataSize is 0.
  @param[in]  DataSize   Byte count (word-sized).
  @param[out] HashValue  32 bytes; may overlap Data.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS Sm3HashAll(IN CONST VOID *Data, IN UINTN DataSize, OUT UINT8 *HashValue);
