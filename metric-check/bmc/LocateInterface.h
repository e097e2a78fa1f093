// SPDX-License-Identifier: BSD-2-Clause-Patent
// LocateInterface: a protocol located with its interface, or not at all; used
// by the BMC report and by the run.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Locates the first interface of a protocol. A GUID installed without an
  interface locates successfully but has nothing to call: it counts as not
  found.

  @param[in]  Protocol   The protocol's GUID.
  @param[out] Interface  Always written: the interface, or NULL unless
                         EFI_SUCCESS is returned.

  @retval EFI_SUCCESS    *Interface is set and not NULL.
  @retval EFI_NOT_FOUND  Installed without an interface.
  @retval other          The status of LocateProtocol.
**/
EFI_STATUS LocateInterface(IN EFI_GUID *Protocol, OUT VOID **Interface);
