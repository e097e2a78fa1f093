// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Tpm2NvObject: the record through which Corvane talks to the TPM. It
// holds the TCG2 protocol it submits through, the NV settings every NV command
// uses, an optional password record, and its own table of twelve operations.
//
// Every operation takes the object first. The table is Corvane's own, not a
// UEFI protocol, so its slots use the native calling convention of the build
// flavour (no EFIAPI).
//
// Typical use (the metric-check run):
//   TPM2_NV_OBJECT *Tpm2NvObject = CreateTpm2NvObject();
//   Tpm2NvObject->SetNvIndex(Tpm2NvObject, 0x01800107);
//   Tpm2NvObject->SetAuthHandle(Tpm2NvObject, TPM_RH_PLATFORM);
//   Tpm2NvObject->SetNvSize(Tpm2NvObject, 308);
//   Status = Tpm2NvObject->Tpm2NvRead(Tpm2NvObject, 0, &NvBuffer);
//   DestroyTpm2NvObject(Tpm2NvObject);
#pragma once
#include "IndustryStandard/Tpm20.h"
#include "Library/ByteStream.h"
#include "Protocol/Tcg2.h"
#include "Uefi/UefiBaseType.h"

// Command-authorization record: a TPMS_AUTH_COMMAND whose two TPM2B members
// have 64-byte buffers. Packed, values in host order; the operations convert
// to big-endian as they marshal it.
#pragma pack(push, 1)
struct TPMS_AUTH_COMMAND {
  TPM_HANDLE sessionHandle;
  TPM2B_NONCE nonce;
  UINT8 sessionAttributes;
  TPM2B_AUTH hmac;
};
#pragma pack(pop)
CHECK_OFFSET(TPMS_AUTH_COMMAND, sessionHandle, 0);
CHECK_OFFSET(TPMS_AUTH_COMMAND, nonce, 4);
CHECK_OFFSET(TPMS_AUTH_COMMAND, sessionAttributes, 70);
CHECK_OFFSET(TPMS_AUTH_COMMAND, hmac, 71);
CHECK_SIZE(TPMS_AUTH_COMMAND, 137);

// The NV public area in host order, as Tpm2NvDefineSpace marshals it. Packed
// like the record above (its size appears in the definition's log lines).
#pragma pack(push, 1)
struct TPMS_NV_PUBLIC {
  TPM_HANDLE nvIndex;
  TPM_ALG_ID nameAlg;
  TPMA_NV attributes;
  TPM2B_DIGEST authPolicy;
  UINT16 dataSize;
};

struct TPM2B_NV_PUBLIC {
  UINT16 size;  // computed when marshalled
  TPMS_NV_PUBLIC nvPublic;
};
#pragma pack(pop)
CHECK_OFFSET(TPMS_NV_PUBLIC, attributes, 6);
CHECK_OFFSET(TPMS_NV_PUBLIC, dataSize, 76);
CHECK_SIZE(TPMS_NV_PUBLIC, 78);
CHECK_SIZE(TPM2B_NV_PUBLIC, 80);

// NvPublic after creation: SHA-256 name, AUTHWRITE | AUTHREAD | NO_DA |
// PLATFORMCREATE, empty policy, 32 bytes. Note that without PPREAD/PPWRITE an
// index defined this way cannot be read or written with authHandle
// TPM_RH_PLATFORM; indices meant for platform-authorized access need them.
constexpr TPM_ALG_ID TPM2_NV_OBJECT_DEFAULT_NAME_ALG = TPM_ALG_SHA256;
constexpr TPMA_NV TPM2_NV_OBJECT_DEFAULT_ATTRIBUTES =
    TPMA_NV_AUTHWRITE | TPMA_NV_AUTHREAD | TPMA_NV_NO_DA | TPMA_NV_PLATFORMCREATE;
static_assert(TPM2_NV_OBJECT_DEFAULT_ATTRIBUTES == 0x42040004, "default NV attributes");
constexpr UINT16 TPM2_NV_OBJECT_DEFAULT_DATA_SIZE = 32;

struct TPM2_NV_OBJECT;

/**
  Sets the object's authorization value to the SHA-256 digest of Bytes and
  builds the password record (AuthSession) that NV read and write then use.

  @param[in] This    The object.
  @param[in] Bytes   The bytes to digest; may be NULL only when Length is 0.
  @param[in] Length  Number of bytes.

  @retval EFI_SUCCESS            The value and the record are set.
  @retval EFI_INVALID_PARAMETER  Bytes is NULL and Length is not 0.
  @retval other                  The record could not be allocated (the status
                                 of AllocatePool).
**/
typedef EFI_STATUS (*TPM2_NV_SET_TPM2B_AUTH)(TPM2_NV_OBJECT *This, CONST VOID *Bytes, UINT32 Length);

/**
  Stores the NV index of every NV command.

  @param[in] This     The object.
  @param[in] NvIndex  The NV index handle.

  @retval EFI_SUCCESS  Always.
**/
typedef EFI_STATUS (*TPM2_NV_SET_NV_INDEX)(TPM2_NV_OBJECT *This, UINT32 NvIndex);

/**
  Stores the authorization handle of every NV command.

  @param[in] This        The object.
  @param[in] AuthHandle  The handle, e.g. TPM_RH_PLATFORM.

  @retval EFI_SUCCESS  Always.
**/
typedef EFI_STATUS (*TPM2_NV_SET_AUTH_HANDLE)(TPM2_NV_OBJECT *This, UINT32 AuthHandle);

/**
  Stores the byte count read or written, and the data size at definition.

  @param[in] This    The object.
  @param[in] NvSize  The size.

  @retval EFI_SUCCESS  Always.
**/
typedef EFI_STATUS (*TPM2_NV_SET_NV_SIZE)(TPM2_NV_OBJECT *This, UINT16 NvSize);

/**
  Writes a command authorization area (everything after authorizationSize)
  at the writer's position: Record big-endian, or the empty password session
  when Record is NULL.

  @param[in]     This    The object.
  @param[in]     Record  The authorization record, or NULL.
  @param[in,out] Out     The command being marshalled.

  @return  The number of bytes written: 9 + nonce size + hmac size, or 9 for
           the empty password session. 0 when Out is NULL, when Record has a
           member size above 64 (nothing written), or when Out ran out of
           room (Out is then failed).
**/
typedef UINT32 (*TPM2_NV_COPY_AUTH_SESSION_COMMAND)(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record,
                                                    ByteWriter *Out);

/**
  Sends TPM2_HierarchyChangeAuth.

  @param[in] This        The object (its protocol is used, not its settings).
  @param[in] AuthHandle  The hierarchy, e.g. TPM_RH_PLATFORM.
  @param[in] Record      Authorization of the current value, or NULL for the
                         empty password session.
  @param[in] NewAuth     The new authorization value, host order.

  @retval EFI_SUCCESS            The TPM accepted the new value.
  @retval EFI_INVALID_PARAMETER  No protocol, no NewAuth, or a size above 64.
  @retval EFI_BUFFER_TOO_SMALL   The response claims more than 147 bytes.
  @retval EFI_DEVICE_ERROR       A nonzero response code, or a response too
                                 short for its header.
  @retval other                  SubmitCommand failed (its status).
**/
typedef EFI_STATUS (*TPM2_NV_HIERARCHY_CHANGE_AUTH)(TPM2_NV_OBJECT *This, UINT32 AuthHandle,
                                                    CONST TPMS_AUTH_COMMAND *Record, CONST TPM2B_AUTH *NewAuth);

/**
  Fills Out with Count random bytes: from RDRAND when the TPM's manufacturer
  is 0x494E5443, else from TPM2_GetRandom. If RDRAND delivers nothing in 10
  attempts for some byte, the whole request is taken from TPM2_GetRandom.

  @param[in]  This   The object.
  @param[in]  Count  Number of bytes, at most 64.
  @param[out] Out    At least Count bytes; untouched on every failure.

  @retval EFI_SUCCESS            Count bytes were written.
  @retval EFI_BUFFER_TOO_SMALL   Count is above 64.
  @retval EFI_INVALID_PARAMETER  No protocol, or Out is NULL with Count > 0.
  @retval EFI_DEVICE_ERROR       A nonzero response code, or a response that
                                 is short or carries fewer bytes than asked.
  @retval other                  GetCapability or SubmitCommand failed.
**/
typedef EFI_STATUS (*TPM2_NV_GET_RANDOM)(TPM2_NV_OBJECT *This, UINT32 Count, UINT8 *Out);

/**
  Sends TPM2_NV_DefineSpace for the object's NV index, auth handle, size,
  authorization value and NvPublic.

  @param[in] This    The object.
  @param[in] Record  Authorization of the hierarchy, or NULL for the empty
                     password session.

  @retval EFI_SUCCESS  Defined, or already defined (TPM_RC_NV_DEFINED).
  @retval EFI_INVALID_PARAMETER  The NV index is 0 (nothing sent), no
                       protocol, or a malformed authorization record.
  @retval other        The translation of the response code, EFI_DEVICE_ERROR
                       for a short response, or the SubmitCommand status.
**/
typedef EFI_STATUS (*TPM2_NV_DEFINE_SPACE)(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record);

/**
  Sends TPM2_NV_UndefineSpace for the object's NV index and auth handle.

  @param[in] This    The object.
  @param[in] Record  Authorization of the hierarchy, or NULL.

  @retval EFI_SUCCESS  Removed, or TPM_RC_NV_DEFINED.
  @retval EFI_INVALID_PARAMETER  No protocol, or a malformed record.
  @retval other        As for Tpm2NvDefineSpace.
**/
typedef EFI_STATUS (*TPM2_NV_UNDEFINE_SPACE)(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record);

/**
  Reads the object's size bytes of its NV index at Offset with TPM2_NV_Read.

  @param[in]  This    The object.
  @param[in]  Offset  Offset in the index.
  @param[out] Out     Receives the data; written only on success.

  @retval EFI_SUCCESS            Out holds the data and its size.
  @retval EFI_INVALID_PARAMETER  No protocol, or Out is NULL.
  @retval EFI_BAD_BUFFER_SIZE    The object's size is above 1024 (nothing sent).
  @retval EFI_DEVICE_ERROR       A short response, or one whose data size
                                 exceeds the size asked for.
  @retval other                  The translation of the response code, or the
                                 SubmitCommand status.
**/
typedef EFI_STATUS (*TPM2_NV_READ)(TPM2_NV_OBJECT *This, UINT16 Offset, TPM2B_MAX_NV_BUFFER *Out);

/**
  Writes the first size bytes of Data to the object's NV index at Offset with
  TPM2_NV_Write.

  @param[in] This    The object.
  @param[in] Data    At least the object's size bytes.
  @param[in] Offset  Offset in the index.

  @retval EFI_SUCCESS            Written.
  @retval EFI_INVALID_PARAMETER  No protocol, or Data is NULL.
  @retval EFI_BAD_BUFFER_SIZE    The object's size is above 1024 (nothing sent).
  @retval other                  The translation of the response code,
                                 EFI_DEVICE_ERROR for a short response, or the
                                 SubmitCommand status.
**/
typedef EFI_STATUS (*TPM2_NV_WRITE)(TPM2_NV_OBJECT *This, CONST VOID *Data, UINT16 Offset);

/**
  Measures Data into a PCR and logs the event, through HashLogExtendEvent.

  @param[in] This       The object (only its protocol is used).
  @param[in] EventType  The event type of the log entry.
  @param[in] PcrIndex   The PCR.
  @param[in] DataSize   Number of data bytes.
  @param[in] Data       The bytes, measured and logged as the event data.

  @retval EFI_SUCCESS            The PCR was extended and the event logged.
  @retval EFI_INVALID_PARAMETER  No protocol, Data is NULL with DataSize > 0,
                                 or DataSize leaves no room for the header.
  @retval other                  AllocatePool or HashLogExtendEvent failed.
**/
typedef EFI_STATUS (*TPM2_NV_PCR_WRITE)(TPM2_NV_OBJECT *This, UINT32 EventType, UINT32 PcrIndex, UINT32 DataSize,
                                        CONST VOID *Data);

struct TPM2_NV_OBJECT {
  EFI_TCG2_PROTOCOL *TrEEProtocolInstance;  // referenced, not owned
  TPMS_AUTH_COMMAND *AuthSession;           // owned; NULL until SetTpm2bAuth
  TPM2B_AUTH Auth;                          // set by SetTpm2bAuth, sent by Tpm2NvDefineSpace
  TPM2B_NV_PUBLIC NvPublic;
  UINT32 NvIndex;
  UINT32 AuthHandle;
  UINT16 NvSize;

  TPM2_NV_SET_TPM2B_AUTH SetTpm2bAuth;
  TPM2_NV_SET_NV_INDEX SetNvIndex;
  TPM2_NV_SET_AUTH_HANDLE SetAuthHandle;
  TPM2_NV_SET_NV_SIZE SetNvSize;
  TPM2_NV_COPY_AUTH_SESSION_COMMAND CopyAuthSessionCommand;
  TPM2_NV_HIERARCHY_CHANGE_AUTH HierarchyChangeAuth;
  TPM2_NV_GET_RANDOM Tpm2GetRandom;
  TPM2_NV_DEFINE_SPACE Tpm2NvDefineSpace;
  TPM2_NV_UNDEFINE_SPACE Tpm2NvUnDefineSpace;
  TPM2_NV_READ Tpm2NvRead;
  TPM2_NV_WRITE Tpm2NvWrite;
  TPM2_NV_PCR_WRITE Tpm2PcrWrite;
};
// The operations are the last twelve pointer-sized members, in slot order.
CHECK_OFFSET(TPM2_NV_OBJECT, SetTpm2bAuth, sizeof(TPM2_NV_OBJECT) - 12 * sizeof(VOID *));

/**
  Makes a new object: locates the TCG2 protocol, sets the defaults and fills
  the operation table. The caller sets NV index, auth handle and size.

  @return  The object (boot-services pool, owned by the caller; release it
           with DestroyTpm2NvObject), or NULL when no pool was available or
           the TCG2 protocol could not be located.
**/
TPM2_NV_OBJECT *CreateTpm2NvObject(VOID);

/**
  Frees the object's AuthSession record, if any, then the object. Both are
  wiped first: they may hold an authorization value.

  @param[in] Object  An object from CreateTpm2NvObject.

  @retval EFI_SUCCESS            Freed.
  @retval EFI_INVALID_PARAMETER  Object is NULL.
**/
EFI_STATUS DestroyTpm2NvObject(IN TPM2_NV_OBJECT *Object);
