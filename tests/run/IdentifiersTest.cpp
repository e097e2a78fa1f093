// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every GUID and NV index the two drivers use, against their published
// values typed here (the platform's, and the UEFI specification's for the
// standard protocols). The emulator and the tests take the same header
// constants as the drivers, so a wrong constant would go unseen on both
// sides: each constant is compared with its typed value, and each driver
// image must carry every GUID it uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../disk-info/DiscoveryPass.h"
#include "Guid/Variables.h"
#include "HddInfoProtocol.h"
#include "Protocol/BlockIo.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DiskInfo.h"
#include "Protocol/DiskIo.h"
#include "Protocol/ExtScsiPassThru.h"
#include "Protocol/Pcd.h"
#include "Protocol/PciIo.h"
#include "Protocol/PlatformOem.h"
#include "Protocol/Tcg2.h"
#include "Corvane/NvRecords.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A GUID in registry form as its 16 bytes in memory (the first three fields
// little-endian).
Bytes GuidBytes(const char *Registry) {
  // Plain unsigned variables, because %x stores an unsigned int; they are narrowed to bytes
  // further down.
  unsigned A = 0, B = 0, C = 0, D[8] = {};
  // The widths end each number after its digits, so the last twelve digits split into six bytes
  // without separators. All 11 fields must be read; a mistyped, shorter string fails here and is
  // printed.
  EXPECT_EQ(std::sscanf(Registry, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &A, &B, &C, &D[0], &D[1], &D[2], &D[3],
                        &D[4], &D[5], &D[6], &D[7]),
            11)
      << Registry;
  // "11B34006-D85B-4D0A-..." gives 06 40 B3 11, 5B D8, 0A 4D. The shifts fix this order whatever
  // the byte order of the host.
  Bytes Out = {uint8_t(A), uint8_t(A >> 8), uint8_t(A >> 16), uint8_t(A >> 24), uint8_t(B), uint8_t(B >> 8),
               uint8_t(C), uint8_t(C >> 8)};
  // The last eight bytes keep the order in which they are written, so A290 stays A2 90.
  for (unsigned V : D) Out.push_back(uint8_t(V));
  return Out;
}

// Copies the constant as it lies in memory. This equals the result of GuidBytes only on a
// little-endian host, because the first three fields are stored as integers.
Bytes Of(const EFI_GUID &Guid) {
  const auto *P = reinterpret_cast<const uint8_t *>(&Guid);
  return Bytes(P, P + sizeof Guid);
}

// Constant is a reference, so the tests look at the header's own object. The two flags tell in
// which driver's images the GUID is searched for; false only means that it is not searched for,
// not that it must be absent.
struct GuidUse {
  const char *Name;
  const EFI_GUID &Constant;
  const char *Registry;
  bool Corvane;
  bool Dravik;
};

// Both GUID tests loop over this table, so a GUID that a driver starts to use is covered only once
// it has a row here with the right flag. Registry has to be typed from the published value, not
// copied from the header, or the comparison proves nothing.
const GuidUse kGuids[] = {
    {"PCD protocol", gPcdProtocolGuid, "11B34006-D85B-4D0A-A290-D5A571310EF7", true, false},
    {"TCG2 protocol", gEfiTrEEProtocolGuid, "607F766C-7455-42BE-930B-E4D76DB2720F", true, false},
    {"IpmiTransport", gIpmiTransportProtocolGuid, "4A1D0E66-5271-4E22-83FE-90921B748213", true, false},
    {"QelTcg2InfoProtocol", gQelTcg2InfoProtocolGuid, "0325A554-05BE-466B-BC8C-70BE3C9DAFB1", true, false},
    {"TpmPolicyProtocol", gTpmPolicyProtocolGuid, "BB6CBEFF-E072-40D2-A6EB-BAB75BDE87E7", true, false},
    {"DcmdPassThruProtocol", gDcmdPassThruProtocolGuid, "7D2F6A98-FCD3-47B7-B116-3C2D511CC8E4", true, false},
    {"disk-information protocol", gOemGetHddInfoProtocolGuid, "023EA288-E8D9-4878-B69D-63725304C1E3", true, true},
    {"pass trigger", gTriggerProtocolGuid, "DBC9FD21-FAD8-45B0-9E78-27158867CC93", false, true},
    {"EFI global variable", gEfiGlobalVariableGuid, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", true, false},
    {"image security database", gEfiImageSecurityDatabaseGuid, "D719B2CB-3D3A-4596-A3BC-DAD00E67656F", true, false},
    {"Setup variable", gSetupVariableGuid, "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", true, false},
    {"PCRBitmap variable", gPcrBitmapVariableGuid, "70FFF0FF-A543-45B9-8BE3-1BDB90412080", true, false},
    {"Block IO", gEfiBlockIoProtocolGuid, "964E5B21-6459-11D2-8E39-00A0C969723B", true, true},
    {"Device Path", gEfiDevicePathProtocolGuid, "09576E91-6D3F-11D2-8E39-00A0C969723B", true, true},
    {"Disk IO", gEfiDiskIoProtocolGuid, "CE345171-BA0B-11D2-8E4F-00A0C969723B", true, false},
    {"Extended SCSI Pass Thru", gEfiExtScsiPassThruProtocolGuid, "143B7632-B81B-4CB7-ABD3-B625A5B9BFFE", false, true},
    {"PCI I/O", gEfiPciIoProtocolGuid, "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A", false, true},
    {"Disk Info", gEfiDiskInfoProtocolGuid, "D432A67F-14DC-484B-B3BB-3F0291849327", false, true},
    {"Disk Info IDE interface", gEfiDiskInfoIdeInterfaceGuid, "5E948FE3-26D3-42B5-AF17-610287188DEC", false, true},
    {"Disk Info SCSI interface", gEfiDiskInfoScsiInterfaceGuid, "08F74BAA-EA36-41D9-9521-21A70F8780BC", false, true},
    {"Disk Info USB interface", gEfiDiskInfoUsbInterfaceGuid, "CB871572-C11A-47B5-B492-675EAFA77727", false, true},
    {"Disk Info AHCI interface", gEfiDiskInfoAhciInterfaceGuid, "9E498932-4ABC-45AF-A34D-0247787BE7C6", false, true},
    {"Disk Info NVMe interface", gEfiDiskInfoNvmeInterfaceGuid, "3AB14680-5D3F-4A4D-BCDC-CC380018C7F7", false, true},
    {"Disk Info UFS interface", gEfiDiskInfoUfsInterfaceGuid, "4B3029CC-6B98-47FB-BC96-76DCB80441F0", false, true},
};

// Finds the bytes at any offset, without regard to alignment or sections. An empty needle would
// count as found; GuidBytes returns 16 bytes, even after a failed read.
bool Holds(const Bytes &Image, const Bytes &Needle) {
  return std::search(Image.begin(), Image.end(), Needle.begin(), Needle.end()) != Image.end();
}

// A file that cannot be opened gives an empty result and no error, so the caller has to check for
// that.
Bytes ReadImage(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// The driver images built here: the host modules always, the PE32+ images
// when firmware images are built.
std::vector<std::string> ImagesOf(const std::string &Driver) {
  // Any name other than "Corvane" selects the Dravik module.
  std::vector<std::string> Paths = {Driver == "Corvane" ? CORVANE_MODULE : DRAVIK_MODULE};
  const std::string Efi = std::string(FIRMWARE_DIR) + "/" + Driver + ".efi";
  // An image that is not there is left out without a failure, so a build without firmware checks
  // the host module alone.
  if (std::ifstream(Efi).good()) Paths.push_back(Efi);
  return Paths;
}

TEST(Identifiers, GuidConstantsHoldTheirRegisteredValues) {
  // Goes on after a mismatch and names the row, so one run shows all the wrong constants.
  for (const GuidUse &G : kGuids) EXPECT_EQ(Of(G.Constant), GuidBytes(G.Registry)) << G.Name;
}

TEST(Identifiers, EachDriverImageCarriesTheGuidsItUses) {
  for (const char *Driver : {"Corvane", "Dravik"}) {
    for (const std::string &Path : ImagesOf(Driver)) {
      SCOPED_TRACE(Path);
      const Bytes Image = ReadImage(Path);
      // Ends the test on an image that could not be read, instead of reporting its GUIDs as
      // missing one by one.
      ASSERT_FALSE(Image.empty());
      for (const GuidUse &G : kGuids) {
        const bool Used = std::string(Driver) == "Corvane" ? G.Corvane : G.Dravik;
        // Searches for the bytes of the typed value and not of the header constant, so an image
        // built with a wrong constant fails here as well.
        if (Used) EXPECT_TRUE(Holds(Image, GuidBytes(G.Registry))) << G.Name;
      }
    }
  }
}

// The numbers do not follow one another in the order of use: the reference and OEM_TPM_NV2 indices
// are neighbours, 0107 and 0108, while the current record is at 0110. A change to one of them in
// the header has to be made here by hand too.
TEST(Identifiers, NvIndicesHoldTheirValues) {
  EXPECT_EQ(METRIC_REFERENCE_NV_INDEX, 0x01800107u);
  EXPECT_EQ(METRIC_CURRENT_NV_INDEX, 0x01800110u);
  EXPECT_EQ(OEM_TPM_NV2_NV_INDEX, 0x01800108u);
}

}  // namespace
