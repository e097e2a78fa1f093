// SPDX-License-Identifier: BSD-2-Clause-Patent
// Creation and destruction of the Tpm2NvObject, and its three setters.
#include "tpm/Tpm2NvObject.h"

#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "tpm/Tpm2NvOperations.h"

TPM2_NV_OBJECT *CreateTpm2NvObject(VOID) {
  PoolGuard Guard(AllocateZeroPool(sizeof(TPM2_NV_OBJECT)));
  TPM2_NV_OBJECT *Object = Guard.As<TPM2_NV_OBJECT>();
  if (Object == NULL) {
    return NULL;
  }

  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiTrEEProtocolGuid, NULL, &Interface);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Locate gEfiTrEEProtocolGuid Status :%r\r\n", Status));
    return NULL;
  }
  // A GUID installed with a NULL interface locates successfully; every
  // command operation then refuses the object for having no protocol.
  Object->TrEEProtocolInstance = static_cast<EFI_TCG2_PROTOCOL *>(Interface);

  // The pool came zeroed: no AuthSession, Auth and NvPublic all zero.
  Object->NvPublic.nvPublic.nameAlg = TPM2_NV_OBJECT_DEFAULT_NAME_ALG;
  Object->NvPublic.nvPublic.attributes = TPM2_NV_OBJECT_DEFAULT_ATTRIBUTES;
  Object->NvPublic.nvPublic.dataSize = TPM2_NV_OBJECT_DEFAULT_DATA_SIZE;

  Object->SetTpm2bAuth = SetTpm2bAuth;
  Object->SetNvIndex = SetNvIndex;
  Object->SetAuthHandle = SetAuthHandle;
  Object->SetNvSize = SetNvSize;
  Object->CopyAuthSessionCommand = CopyAuthSessionCommand;
  Object->HierarchyChangeAuth = HierarchyChangeAuth;
  Object->Tpm2GetRandom = Tpm2GetRandom;
  Object->Tpm2NvDefineSpace = Tpm2NvDefineSpace;
  Object->Tpm2NvUnDefineSpace = Tpm2NvUnDefineSpace;
  Object->Tpm2NvRead = Tpm2NvRead;
  Object->Tpm2NvWrite = Tpm2NvWrite;
  Object->Tpm2PcrWrite = Tpm2PcrWrite;

  return static_cast<TPM2_NV_OBJECT *>(Guard.Release());
}

EFI_STATUS DestroyTpm2NvObject(IN TPM2_NV_OBJECT *Object) {
  if (Object == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Object->AuthSession != NULL) {
    SecureZeroMem(Object->AuthSession, sizeof(*Object->AuthSession));
    FreePool(Object->AuthSession);
  }
  // Wiping the object clears its AuthSession pointer too.
  SecureZeroMem(Object, sizeof(*Object));
  FreePool(Object);
  return EFI_SUCCESS;
}

/**
  Stores the NV index of every NV command.

  @param[in] This     The object.
  @param[in] NvIndex  The NV index handle.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS SetNvIndex(TPM2_NV_OBJECT *This, UINT32 NvIndex) {
  This->NvIndex = NvIndex;
  return EFI_SUCCESS;
}

/**
  Stores the authorization handle of every NV command.

  @param[in] This        The object.
  @param[in] AuthHandle  The handle.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS SetAuthHandle(TPM2_NV_OBJECT *This, UINT32 AuthHandle) {
  This->AuthHandle = AuthHandle;
  return EFI_SUCCESS;
}

/**
  Stores the byte count of NV read and write and the size at definition.

  @param[in] This    The object.
  @param[in] NvSize  The size.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS SetNvSize(TPM2_NV_OBJECT *This, UINT16 NvSize) {
  This->NvSize = NvSize;
  return EFI_SUCCESS;
}
