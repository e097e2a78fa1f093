// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device-path walks over arbitrary paths: Dravik's location walk
// (GetDiskLocation) and Corvane's USB skip in the GPT device search. The
// path comes from the input (known node kinds with input fields, nodes of
// any type and payload, a last node shorter than its header); a disk with a
// well-formed GPT sits behind it, so the search either measures it or skips
// it. Checked: no memory error (the walk never reads past the path's end
// node), nothing left allocated by either image, no ASSERT.
#include <cstring>

#include "Emulator/BlockDevice.h"
#include "Emulator/DevicePathBuilder.h"
#include "FuzzSupport.h"
#include "Guid/Variables.h"
#include "measure/GptMeasure.h"
#include "run/RunContext.h"
#include "sata/DiskLocation.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Paths in the encoding of DevicePathFrom: node count, then per node its kind and fields.
  fuzz::WriteSeedsIfAsked({
      // PciRoot(0)/Pci(0x11, 5)/Sata(3, 0xFFFF, 0)
      {"sata-first-controller", fuzz::FuzzWriter().U8(3).U8(0).U8(0).U8(1).U8(0).U8(4).U16(3).U16(0xFFFF).U16(0).Data()},
      // PciRoot(0)/Pci(0x17, 0)/Sata(1, 0xFFFF, 0)
      {"sata-second-controller", fuzz::FuzzWriter().U8(3).U8(0).U8(0).U8(1).U8(1).U8(4).U16(1).U16(0xFFFF).U16(0).Data()},
      // PciRoot(0)/Pci(0x14, 0)/Usb(11, 0)
      {"usb-port-11", fuzz::FuzzWriter().U8(3).U8(0).U8(0).U8(1).U8(2).U8(0x14).U8(0).U8(3).U8(1).U8(1).U8(0).Data()},
      // PciRoot(0)/Pci(0x14, 0)/Usb(3, 1)
      {"usb-other-port", fuzz::FuzzWriter().U8(3).U8(0).U8(0).U8(1).U8(2).U8(0x14).U8(0).U8(3).U8(0).U8(3).U8(1).Data()},
      // PciRoot(0)/Pci(0x1C, 0)/NVMe(1, 0)
      {"nvme", fuzz::FuzzWriter().U8(3).U8(0).U8(0).U8(1).U8(2).U8(0x1C).U8(0).U8(5).U32(1).U64(0).Data()},
      // PciRoot(0)/Pci(0x1A, 0)/SD(0)
      {"sd", fuzz::FuzzWriter().U8(3).U8(0).U8(0).U8(1).U8(2).U8(0x1A).U8(0).U8(6).U8(0).Data()},
      // PciRoot(0)/Pci(0x11, 5) then a node claiming 2 bytes
      {"short-node", fuzz::FuzzWriter().U8(3).U8(0).U8(0).U8(1).U8(0).U8(11).U8(2).U8(3).U8(1).U8(2).Data()},
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::FuzzInput In(Data, Size);
  std::vector<uint8_t> Path = fuzz::DevicePathFrom(In, 8);
  static const std::vector<uint8_t> Gpt = fuzz::GptImage();

  emu::Platform P;
  fuzz::ResetDravikState();
  fuzz::ResetCorvaneState();
  fuzz::StartImage(P, "Dravik");
  P.RunAs("Dravik", [&] {
    UINT64 Location = 0;
    GetDiskLocation(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &Location);
  });
  fuzz::CheckPool(P, "Dravik");

  fuzz::StartImage(P, "Corvane");
  std::vector<uint8_t> Setup(64, 0);
  Setup[52] = 1;
  P.SetVariable(u"Setup", gSetupVariableGuid, 0x07, Setup);
  emu::BlockDeviceConfig Config;
  Config.Image = emu::DiskImage::InMemory(Gpt);
  Config.DevicePath = Path;
  emu::BlockDevice Disk(P, std::move(Config));
  P.RunAs("Corvane", [&] {
    KeepRunSystemTable(P.SystemTable());
    uint8_t Digest[32];
    MeasureGptTable(Digest);
  });
  fuzz::CheckPool(P, "Corvane");
  fuzz::CheckNoAssert(P);
  return 0;
}
