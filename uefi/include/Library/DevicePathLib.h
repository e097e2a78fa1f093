// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device-path node helpers.
#pragma once
#include "Uefi/UefiBaseType.h"
#include "Protocol/DevicePath.h"

UINT8 DevicePathType(IN CONST VOID *Node);
UINT8 DevicePathSubType(IN CONST VOID *Node);
UINTN DevicePathNodeLength(IN CONST VOID *Node);
VOID SetDevicePathNodeLength(IN OUT VOID *Node, IN UINTN Length);
VOID SetDevicePathEndNode(OUT VOID *Node);
// A node whose length is below 4 counts as the end of the path, and the end
// of the entire path is its own next node, so a walk never passes the end.
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(IN CONST VOID *Node);
BOOLEAN IsDevicePathEndType(IN CONST VOID *Node);
BOOLEAN IsDevicePathEnd(IN CONST VOID *Node);
// Size in bytes including the end node; 0 for NULL.
UINTN GetDevicePathSize(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// New pool path: DevicePath without its end node, then Node, then an end
// node. NULL when out of pool or when the node's length is below 4. Either
// argument may be NULL.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                               IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode OPTIONAL);
