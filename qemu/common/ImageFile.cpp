// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loaded-image handles and their FvFile device-path nodes.
#include "ImageFile.h"

#include "Library/BaseMemoryLib.h"
#include "Library/UefiLib.h"
#include "Protocol/DevicePath.h"

namespace {

// The leading members of EFI_LOADED_IMAGE_PROTOCOL, up to the file path.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
};
// With 8-byte pointers, Revision is padded to 8 bytes and three pointers follow, which puts
// FilePath at 8 + 3 * 8 = 32.
CHECK_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, FilePath, 32);

#pragma pack(push, 1)
// MEDIA_PIWG_FW_FILE_DP: the FFS file an image came from.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
#pragma pack(pop)
// The 4-byte node header and the 16-byte GUID, without padding.
CHECK_SIZE(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, 20);

constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;

}  // namespace

EFI_GUID gQemuLoadedImageProtocolGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

EFI_STATUS GetImageFvFile(IN EFI_HANDLE Handle, OUT EFI_GUID *File) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gQemuLoadedImageProtocolGuid, (VOID **)&Image)) || Image == NULL ||
      Image->FilePath == NULL) {
    return EFI_NOT_FOUND;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath;
  // The node stores its length as two bytes, low byte first: 0x14, 0x00 is 20, the smallest length
  // accepted below.
  const UINT16 Length = (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
  // Only the first node is looked at. The length test comes before the copy, so that the GUID is
  // read only from a node that claims to hold it.
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_PIWG_FW_FILE_DP ||
      Length < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  // Copied as bytes because device-path nodes need not be aligned. File is written only here, so
  // it keeps its old content on EFI_NOT_FOUND.
  CopyMem(File, &reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Node)->FvFileName, sizeof(*File));
  return EFI_SUCCESS;
}
