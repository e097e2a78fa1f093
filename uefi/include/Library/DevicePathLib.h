// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device-path node helpers. In an EDK II build the platform's DevicePathLib
// (Library/LibraryClass.h).
#pragma once
#include "Library/LibraryClass.h"
#include "Uefi/UefiBaseType.h"
#include "Protocol/DevicePath.h"

CORVANE_LIBRARY_CLASS_BEGIN
UINT8 CORVANE_LIBRARY_CLASS_API DevicePathType(IN CONST VOID *Node);
UINT8 CORVANE_LIBRARY_CLASS_API DevicePathSubType(IN CONST VOID *Node);
UINTN CORVANE_LIBRARY_CLASS_API DevicePathNodeLength(IN CONST VOID *Node);
// Returns the length set (as EDK II's DevicePathLib does).
UINT16 CORVANE_LIBRARY_CLASS_API SetDevicePathNodeLength(IN OUT VOID *Node, IN UINTN Length);
VOID CORVANE_LIBRARY_CLASS_API SetDevicePathEndNode(OUT VOID *Node);
// The callers check each node's length before they step over it (EDK II's
// DevicePathLib does not). The project's own: a node whose length is below 4
// counts as the end of the path, and the end of the entire path is its own
// next node, so a walk never passes the end.
EFI_DEVICE_PATH_PROTOCOL *CORVANE_LIBRARY_CLASS_API NextDevicePathNode(IN CONST VOID *Node);
BOOLEAN CORVANE_LIBRARY_CLASS_API IsDevicePathEndType(IN CONST VOID *Node);
BOOLEAN CORVANE_LIBRARY_CLASS_API IsDevicePathEnd(IN CONST VOID *Node);
// Size in bytes including the end node; 0 for NULL.
UINTN CORVANE_LIBRARY_CLASS_API GetDevicePathSize(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// New pool path: DevicePath without its end node, then Node, then an end
// node. NULL when out of pool or when the node's length is below 4. Either
// argument may be NULL.
EFI_DEVICE_PATH_PROTOCOL *CORVANE_LIBRARY_CLASS_API AppendDevicePathNode(
    IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL, IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode OPTIONAL);
CORVANE_LIBRARY_CLASS_END
