// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device-path node helpers. A node whose length is below the 4-byte header
// cannot be stepped over, so it counts as the end of the path: walks stop
// there instead of looping or running into unrelated memory.
#include "Library/DevicePathLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiLib.h"

namespace {

constexpr UINTN NODE_HEADER_LENGTH = sizeof(EFI_DEVICE_PATH_PROTOCOL);

/**
  Tells whether a node cannot be stepped over.

  @param[in] Node  Device-path node.

  @retval TRUE   Its length is below the node header.
  @retval FALSE  Its length is usable.
**/
BOOLEAN IsMalformedNode(CONST VOID *Node) { return DevicePathNodeLength(Node) < NODE_HEADER_LENGTH; }

}  // namespace

/**
  @param[in] Node  Device-path node.
  @return The node's type.
**/
UINT8 DevicePathType(IN CONST VOID *Node) { return static_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Node)->Type; }

/**
  @param[in] Node  Device-path node.
  @return The node's sub-type.
**/
UINT8 DevicePathSubType(IN CONST VOID *Node) {
  return static_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Node)->SubType;
}

/**
  @param[in] Node  Device-path node (may be unaligned).
  @return The node's length in bytes, header included.
**/
UINTN DevicePathNodeLength(IN CONST VOID *Node) {
  CONST UINT8 *Length = static_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Node)->Length;
  return (UINTN)Length[0] | ((UINTN)Length[1] << 8);
}

/**
  Stores a node's length (little-endian, low 16 bits).

  @param[in,out] Node    Device-path node.
  @param[in]     Length  Length in bytes, header included.

  @return The length stored.
**/
UINT16 SetDevicePathNodeLength(IN OUT VOID *Node, IN UINTN Length) {
  UINT8 *Field = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node)->Length;
  Field[0] = (UINT8)Length;
  Field[1] = (UINT8)(Length >> 8);
  return (UINT16)Length;
}

/**
  Writes an end-of-entire-path node.

  @param[out] Node  Four bytes to receive the end node.
**/
VOID SetDevicePathEndNode(OUT VOID *Node) {
  EFI_DEVICE_PATH_PROTOCOL *End = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(End, NODE_HEADER_LENGTH);
}

/**
  Tells whether a node ends a path or one of its instances.

  @param[in] Node  Device-path node, or NULL.

  @retval TRUE   An end node of either sub-type, a malformed node or NULL.
  @retval FALSE  Any other node.
**/
BOOLEAN IsDevicePathEndType(IN CONST VOID *Node) {
  if (Node == NULL || IsMalformedNode(Node)) {
    return TRUE;
  }
  return DevicePathType(Node) == END_DEVICE_PATH_TYPE ? TRUE : FALSE;
}

/**
  Tells whether a node ends the entire path.

  @param[in] Node  Device-path node, or NULL.

  @retval TRUE   An end-of-entire-path node, a malformed node or NULL.
  @retval FALSE  Any other node, an end-of-instance node included.
**/
BOOLEAN IsDevicePathEnd(IN CONST VOID *Node) {
  if (Node == NULL || IsMalformedNode(Node)) {
    return TRUE;
  }
  return (DevicePathType(Node) == END_DEVICE_PATH_TYPE && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE)
             ? TRUE
             : FALSE;
}

/**
  Steps to the following node. The walk never passes the end: the end of the
  entire path (or a malformed node) is its own successor.

  @param[in] Node  Device-path node, or NULL.

  @return The following node; Node itself at the end; NULL for NULL.
**/
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(IN CONST VOID *Node) {
  EFI_DEVICE_PATH_PROTOCOL *Current = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      static_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Node));
  if (IsDevicePathEnd(Current)) {
    return Current;
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Current) +
                                                      DevicePathNodeLength(Current));
}

/**
  Measures a device path.

  @param[in] DevicePath  The path, or NULL.

  @return Its size in bytes with a 4-byte end node; 0 for NULL.
**/
UINTN GetDevicePathSize(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    return 0;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    Node = NextDevicePathNode(Node);
  }
  return (UINTN)(reinterpret_cast<CONST UINT8 *>(Node) - reinterpret_cast<CONST UINT8 *>(DevicePath)) +
         NODE_HEADER_LENGTH;
}

/**
  Builds a new pool path: DevicePath without its end node, then one node, then
  an end node.

  @param[in] DevicePath      The path, or NULL for an empty one.
  @param[in] DevicePathNode  The node to append, or NULL to append nothing.

  @return The new path, which the caller frees with FreePool; NULL when the
          node's length is below its header or pool is exhausted.
**/
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
                                               IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode OPTIONAL) {
  UINTN PathLength = DevicePath != NULL ? GetDevicePathSize(DevicePath) - NODE_HEADER_LENGTH : 0;
  UINTN NodeLength = 0;
  if (DevicePathNode != NULL) {
    NodeLength = DevicePathNodeLength(DevicePathNode);
    if (NodeLength < NODE_HEADER_LENGTH) {
      return NULL;
    }
  }
  UINT8 *Buffer = static_cast<UINT8 *>(AllocatePool(PathLength + NodeLength + NODE_HEADER_LENGTH));
  if (Buffer == NULL) {
    return NULL;
  }
  CopyMem(Buffer, DevicePath, PathLength);
  CopyMem(Buffer + PathLength, DevicePathNode, NodeLength);
  SetDevicePathEndNode(Buffer + PathLength + NodeLength);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}
