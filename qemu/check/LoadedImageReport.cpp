// Loaded-image handles and their FvFile device-path nodes.
#include "LoadedImageReport.h"

#include "CheckReport.h"
#include "Library/DebugLib.h"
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
CHECK_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, FilePath, 32);

#pragma pack(push, 1)
// MEDIA_PIWG_FW_FILE_DP: the FFS file an image came from.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
#pragma pack(pop)
CHECK_SIZE(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, 20);

constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;

EFI_GUID gEfiLoadedImageProtocolGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

/**
  Prints the line of one image when it came from a firmware-volume file.

  @param[in] Handle  A handle with the loaded-image protocol.
**/
VOID ReportImage(IN EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image)) || Image == NULL ||
      Image->FilePath == NULL) {
    return;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath;
  const UINT16 Length = (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_PIWG_FW_FILE_DP ||
      Length < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return;
  }
  const EFI_GUID &File = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Node)->FvFileName;
  DEBUG((DEBUG_INFO, kCheckLoadedImageFormat, File.Data1, File.Data2, File.Data3, File.Data4[0], File.Data4[1],
         File.Data4[2], File.Data4[3], File.Data4[4], File.Data4[5], File.Data4[6], File.Data4[7]));
}

}  // namespace

EFI_STATUS ReportLoadedImages(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolGuard Buffer(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    ReportImage(Handles[Index]);
  }
  return EFI_SUCCESS;
}
