// SPDX-License-Identifier: BSD-2-Clause-Patent
// The twelve operations that CreateTpm2NvObject puts in the object's table.
// Callers go through the table; the declarations are here so that the table
// can be filled and each operation's home file found. Parameters and
// statuses are documented on the slot types in Tpm2NvObject.h.
#pragma once
#include "tpm/Tpm2NvObject.h"

// AuthSession.cpp
EFI_STATUS SetTpm2bAuth(TPM2_NV_OBJECT *This, CONST VOID *Bytes, UINT32 Length);
// Tpm2NvObject.cpp
EFI_STATUS SetNvIndex(TPM2_NV_OBJECT *This, UINT32 NvIndex);
EFI_STATUS SetAuthHandle(TPM2_NV_OBJECT *This, UINT32 AuthHandle);
EFI_STATUS SetNvSize(TPM2_NV_OBJECT *This, UINT16 NvSize);
// AuthSession.cpp
UINT32 CopyAuthSessionCommand(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record, ByteWriter *Out);
// HierarchyChangeAuth.cpp
EFI_STATUS HierarchyChangeAuth(TPM2_NV_OBJECT *This, UINT32 AuthHandle, CONST TPMS_AUTH_COMMAND *Record,
                               CONST TPM2B_AUTH *NewAuth);
// GetRandom.cpp
EFI_STATUS Tpm2GetRandom(TPM2_NV_OBJECT *This, UINT32 Count, UINT8 *Out);
// NvSpace.cpp
EFI_STATUS Tpm2NvDefineSpace(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record);
EFI_STATUS Tpm2NvUnDefineSpace(TPM2_NV_OBJECT *This, CONST TPMS_AUTH_COMMAND *Record);
// NvReadWrite.cpp
EFI_STATUS Tpm2NvRead(TPM2_NV_OBJECT *This, UINT16 Offset, TPM2B_MAX_NV_BUFFER *Out);
EFI_STATUS Tpm2NvWrite(TPM2_NV_OBJECT *This, CONST VOID *Data, UINT16 Offset);
// PcrWrite.cpp
EFI_STATUS Tpm2PcrWrite(TPM2_NV_OBJECT *This, UINT32 EventType, UINT32 PcrIndex, UINT32 DataSize, CONST VOID *Data);
