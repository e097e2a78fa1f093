// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware-volume file an image was loaded from.
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Finds the FFS file GUID of a loaded image: the FvFile node that starts its
  loaded-image file path.

  @param[in]  Handle  A handle with the loaded-image protocol.
  @param[out] File    Receives the file GUID.

  @retval EFI_SUCCESS    The image came from a firmware-volume file.
  @retval EFI_NOT_FOUND  No loaded-image protocol, no path, or a path that does
                         not start with an FvFile node.
**/
EFI_STATUS GetImageFvFile(IN EFI_HANDLE Handle, OUT EFI_GUID *File);

// The loaded-image protocol GUID, for handle searches and notifications.
extern EFI_GUID gQemuLoadedImageProtocolGuid;
