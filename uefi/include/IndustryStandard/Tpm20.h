// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM 2.0 library constants and the host-order structures the command layer
// marshals from. Names follow the TPM 2.0 library specification.
#pragma once
#include "Uefi/UefiBaseType.h"

// Gives the command layer its TPM vocabulary: integer types, the codes, handles and attribute bits
// that go into commands or come back in responses, and two sized buffers. The typedefs are plain
// integer aliases, so the compiler won't notice a TPM_RC passed as a TPM_CC. Values are in host
// order and must be written big-endian, for instance with ByteWriter's U16Be and U32Be.
typedef UINT32 TPM_CC;
typedef UINT32 TPM_RC;
typedef UINT32 TPM_HANDLE;
typedef UINT16 TPM_ST;
typedef UINT16 TPM_ALG_ID;
typedef UINT32 TPMA_NV;

constexpr TPM_ST TPM_ST_NO_SESSIONS = 0x8001;
// A command that carries an authorization area needs this tag; with the other one the TPM would
// read that area as parameters.
constexpr TPM_ST TPM_ST_SESSIONS = 0x8002;

// TPMI_YES_NO
constexpr UINT8 TPM_NO = 0;
constexpr UINT8 TPM_YES = 1;

constexpr TPM_CC TPM_CC_HierarchyControl = 0x00000121;
constexpr TPM_CC TPM_CC_NV_UndefineSpace = 0x00000122;
constexpr TPM_CC TPM_CC_HierarchyChangeAuth = 0x00000129;
constexpr TPM_CC TPM_CC_NV_DefineSpace = 0x0000012A;
constexpr TPM_CC TPM_CC_NV_Write = 0x00000137;
constexpr TPM_CC TPM_CC_Startup = 0x00000144;
constexpr TPM_CC TPM_CC_Shutdown = 0x00000145;
constexpr TPM_CC TPM_CC_NV_Read = 0x0000014E;
constexpr TPM_CC TPM_CC_NV_ReadPublic = 0x00000169;
constexpr TPM_CC TPM_CC_GetCapability = 0x0000017A;
constexpr TPM_CC TPM_CC_GetRandom = 0x0000017B;
constexpr TPM_CC TPM_CC_PCR_Read = 0x0000017E;
constexpr TPM_CC TPM_CC_PCR_Extend = 0x00000182;

constexpr TPM_HANDLE TPM_RH_OWNER = 0x40000001;
// Stands in the session handle's place when the authorization is a plain password, so no session
// has to be started first.
constexpr TPM_HANDLE TPM_RS_PW = 0x40000009;
constexpr TPM_HANDLE TPM_RH_LOCKOUT = 0x4000000A;
constexpr TPM_HANDLE TPM_RH_ENDORSEMENT = 0x4000000B;
constexpr TPM_HANDLE TPM_RH_PLATFORM = 0x4000000C;

constexpr TPM_ALG_ID TPM_ALG_SHA1 = 0x0004;
constexpr TPM_ALG_ID TPM_ALG_SHA256 = 0x000B;
constexpr TPM_ALG_ID TPM_ALG_SHA384 = 0x000C;
constexpr TPM_ALG_ID TPM_ALG_SHA512 = 0x000D;
constexpr TPM_ALG_ID TPM_ALG_SM3_256 = 0x0012;

// Attribute bits combine with OR: TPMA_NV_OWNERWRITE | TPMA_NV_OWNERREAD is 0x00020002.
constexpr TPMA_NV TPMA_NV_PPWRITE = 1u << 0;
constexpr TPMA_NV TPMA_NV_OWNERWRITE = 1u << 1;
constexpr TPMA_NV TPMA_NV_AUTHWRITE = 1u << 2;
constexpr TPMA_NV TPMA_NV_POLICYWRITE = 1u << 3;
// TPM_NT, the index type: bits 4-7, 0 for an ordinary index.
constexpr TPMA_NV TPMA_NV_TPM_NT = 0xFu << 4;
// The TPM sets this bit itself when the index is write-locked, so attributes read back can differ
// from those it was defined with.
constexpr TPMA_NV TPMA_NV_WRITELOCKED = 1u << 11;
constexpr TPMA_NV TPMA_NV_PPREAD = 1u << 16;
constexpr TPMA_NV TPMA_NV_OWNERREAD = 1u << 17;
constexpr TPMA_NV TPMA_NV_AUTHREAD = 1u << 18;
constexpr TPMA_NV TPMA_NV_POLICYREAD = 1u << 19;
constexpr TPMA_NV TPMA_NV_NO_DA = 1u << 25;
constexpr TPMA_NV TPMA_NV_PLATFORMCREATE = 1u << 30;

constexpr TPM_RC TPM_RC_SUCCESS = 0x000;
constexpr TPM_RC TPM_RC_NV_UNINITIALIZED = 0x14A;
constexpr TPM_RC TPM_RC_NV_DEFINED = 0x14C;
// Composed of the bad-auth code 0x0A2 plus 0x900, which marks session 1 as the culprit; a failure
// in another session has a different value.
constexpr TPM_RC TPM_RC_BAD_AUTH_S1 = 0x9A2;

// Holds a SHA-512 digest, the longest of the algorithms above.
constexpr UINTN MAX_DIGEST_BUFFER = 64;
constexpr UINTN MAX_NV_BUFFER_SIZE = 1024;

// TPM2B records in host order: a 16-bit size and the buffer.
struct TPM2B_DIGEST {
  // Counts the valid bytes in buffer and must not exceed its capacity.
  UINT16 size;
  UINT8 buffer[MAX_DIGEST_BUFFER];
};
typedef TPM2B_DIGEST TPM2B_AUTH;
typedef TPM2B_DIGEST TPM2B_NONCE;

struct TPM2B_MAX_NV_BUFFER {
  UINT16 size;
  UINT8 buffer[MAX_NV_BUFFER_SIZE];
};
// 2 + 1024 bytes, so no padding lies between size and buffer.
CHECK_SIZE(TPM2B_MAX_NV_BUFFER, 1026);
