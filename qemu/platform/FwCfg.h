// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's firmware configuration device: the named files the command line
// passes in with -fw_cfg name=...,string=...
#pragma once
#include "Uefi/UefiBaseType.h"

/**
  Reads one fw_cfg file by name through the I/O-port interface.

  @param[in]     Name    The file name, e.g. "opt/qemu-platform/sas-disks".
  @param[out]    Buffer  Receives the file's bytes.
  @param[in,out] Size    In: capacity of Buffer. Out: the file's size.

  @retval EFI_SUCCESS           The file was read.
  @retval EFI_NOT_FOUND         No such file (or no fw_cfg device).
  @retval EFI_BUFFER_TOO_SMALL  The file is larger than Buffer; *Size holds
                                its size and nothing was read.
**/
EFI_STATUS ReadFwCfgFile(IN CONST CHAR8 *Name, OUT UINT8 *Buffer, IN OUT UINTN *Size);
