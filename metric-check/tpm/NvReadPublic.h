// SPDX-License-Identifier: BSD-2-Clause-Patent
// TPM2_NV_ReadPublic: the public area of the object's NV index, which the
// run looks at before it trusts what the index holds. A read: it needs no
// authorization and changes nothing in the TPM.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "tpm/Tpm2NvObject.h"

/**
  Reads the public area of the object's NV index.

  @param[in]  Tpm2NvObject  The object: its protocol and NV index are used.
  @param[out] Public        Receives nvIndex, nameAlg, attributes, authPolicy
                            and dataSize, host order; written only on success.

  @retval EFI_SUCCESS            Public holds the index's public area.
  @retval EFI_INVALID_PARAMETER  The object has no protocol, or Public is
                                 NULL; nothing sent.
  @retval EFI_DEVICE_ERROR       The response is too short for the fields it
                                 must carry, its public area's size does not
                                 match its fields, or its policy is larger
                                 than 64 bytes.
  @retval other                  The translation of a nonzero response code
                                 (as for TPM2_NV_Read: EFI_NOT_FOUND for an
                                 index that does not exist), or the status of
                                 SubmitCommand.
**/
EFI_STATUS Tpm2NvReadPublic(IN TPM2_NV_OBJECT *Tpm2NvObject, OUT TPMS_NV_PUBLIC *Public);
