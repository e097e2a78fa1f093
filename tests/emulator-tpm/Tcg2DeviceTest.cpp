// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TCG2 protocol as a driver sees it: SubmitCommand against the real TPM
// (capacity, override, traffic), GetCapability, presence, the fault switch,
// and the TPM reset of each emulated boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "Emulator/Platform.h"
#include "Emulator/Tcg2Device.h"
#include "Emulator/TpmEngine.h"
#include "Emulator/TpmCommands.h"
#include "TpmTestSupport.h"

using namespace emu;
using namespace emu::tpm;
using namespace tpmtest;

namespace {

// Drives the TCG2 protocol through its own function pointers, with an emulated platform on one
// side and a TPM engine on the other. Submitted commands either reach that engine or are answered
// by an override, and the device records both kinds in a traffic list that the tests compare with
// the status and bytes the caller got. Each fixture test starts with a fresh engine, board and
// device. The two tests outside the fixture build their own, because one needs install options and
// the other keeps one TPM across two boards.
constexpr uint32_t kIbm = 0x49424D00;
constexpr uint32_t kIntc = 0x494E5443;

class Tcg2DeviceTest : public ::testing::Test {
 protected:
  // Declaration order is teardown order in reverse: the platform (and the
  // device it owns) goes before the TPM.
  TpmEngine Tpm;
  Platform Board;
  // Install takes both objects above, so this reference has to be declared after them. No fixture
  // test powers the TPM on itself: commands are answered straight after Install.
  Tcg2Device &Tcg2 = Tcg2Device::Install(Board, Tpm);

  // What a driver gets from LocateProtocol, or NULL.
  EFI_TCG2_PROTOCOL *Located() {
    VOID *Interface = nullptr;
    // The lookup goes through the board's boot services table, so it also reflects SetPresent,
    // which Tcg2.Protocol() does not show.
    EFI_STATUS Status = Board.SystemTable()->BootServices->LocateProtocol(&gEfiTrEEProtocolGuid, nullptr, &Interface);
    return Status == EFI_SUCCESS ? static_cast<EFI_TCG2_PROTOCOL *>(Interface) : nullptr;
  }

  // Out's size on entry is the capacity offered to the device, and it is not shrunk to the
  // response afterwards. Callers must size it first and compare only the part they expect to be
  // written.
  EFI_STATUS Submit(const Bytes &Command, Bytes *Out) {
    EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
    return P->SubmitCommand(P, static_cast<UINT32>(Command.size()), const_cast<UINT8 *>(Command.data()),
                            static_cast<UINT32>(Out->size()), Out->data());
  }
};

const Bytes kGetRandom16 = CommandWriter(kStNoSessions, 0x17B).U16(16).Finish();
// 10 bytes of response header, a 2-byte length and the 16 random bytes make 28.
constexpr size_t kGetRandom16Response = 10 + 2 + 16;

}  // namespace

TEST_F(Tcg2DeviceTest, ProtocolIsInstalledUnderTheTcg2Guid) {
  EXPECT_EQ(Located(), Tcg2.Protocol());
  EXPECT_EQ(Board.FindProtocol(Tcg2.Handle(), gEfiTrEEProtocolGuid), Tcg2.Protocol());
}

// A response larger than the caller's capacity is EFI_BUFFER_TOO_SMALL and
// delivers only the header (so the needed size can be seen); the bytes after
// it stay as the caller left them.
TEST_F(Tcg2DeviceTest, SubmitCommandHonoursTheOutputCapacity) {
  struct Case {
    size_t Capacity;
    EFI_STATUS Status;
    size_t Copied;
  };
  // With a 28-byte response the capacities are 28, 68, 27 and 4. One byte short already cuts the
  // copy down to the 10-byte header, and a capacity below 10 cuts the header itself.
  const Case Cases[] = {
      {kGetRandom16Response, EFI_SUCCESS, kGetRandom16Response},
      {kGetRandom16Response + 40, EFI_SUCCESS, kGetRandom16Response},
      {kGetRandom16Response - 1, EFI_BUFFER_TOO_SMALL, 10},
      {4, EFI_BUFFER_TOO_SMALL, 4},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Capacity);
    // Keeps entry 0 below the exchange of this case and not of an earlier one.
    Tcg2.ClearTraffic();
    Bytes Out(C.Capacity, 0xCC);
    ASSERT_EQ(Submit(kGetRandom16, &Out), C.Status);
    ASSERT_EQ(Tcg2.Traffic().size(), 1u);
    const TpmExchange &X = Tcg2.Traffic()[0];
    EXPECT_EQ(X.Command, kGetRandom16);
    EXPECT_EQ(X.OutputCapacity, C.Capacity);
    EXPECT_EQ(X.Status, C.Status);
    EXPECT_FALSE(X.Overridden);
    // The record holds the full response even when the caller received only part of it, so it can
    // serve as the reference for the copied prefix.
    ASSERT_EQ(X.Response.size(), kGetRandom16Response);
    EXPECT_EQ(ResponseCode(X.Response), 0u);
    EXPECT_TRUE(std::equal(Out.begin(), Out.begin() + C.Copied, X.Response.begin()));
    EXPECT_EQ(Bytes(Out.begin() + C.Copied, Out.end()), Bytes(C.Capacity - C.Copied, 0xCC));
  }
}

TEST_F(Tcg2DeviceTest, OverrideAnswersChosenCommandsAndTheTpmTheRest) {
  // The header claims 0x40 (64) bytes while only 11 are present. The device is expected to pass it
  // on as it is, with EFI_SUCCESS.
  const Bytes Malformed = {0x80, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x4A, 0x77};
  // Byte 9 is the low byte of the big-endian command code in bytes 6 to 9, so 0x14E matches as
  // 0x4E. An empty answer becomes EFI_DEVICE_ERROR, while nullopt lets the command through to the
  // TPM.
  Tcg2.SetResponseOverride([&](const Bytes &Command) -> std::optional<Bytes> {
    if (Command[9] == 0x4E) return Malformed;  // TPM2_NV_Read
    if (Command[9] == 0x29) return Bytes{};     // TPM2_HierarchyChangeAuth: no answer
    return std::nullopt;
  });
  Bytes Out(64, 0);
  // The index is never defined in this test, which does not matter because the override answers
  // before the TPM sees the read.
  const Bytes NvRead = CommandWriter(kStSessions, 0x14E).U32(kRhPlatform).U32(0x01800107).PasswordSession().U16(4).U16(0).Finish();
  ASSERT_EQ(Submit(NvRead, &Out), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Out.begin(), Out.begin() + Malformed.size()), Malformed);
  const Bytes ChangeAuth = CommandWriter(kStSessions, 0x129).U32(kRhPlatform).PasswordSession().Tpm2b({1}).Finish();
  EXPECT_EQ(Submit(ChangeAuth, &Out), EFI_DEVICE_ERROR);
  ASSERT_EQ(Submit(kGetRandom16, &Out), EFI_SUCCESS);

  ASSERT_EQ(Tcg2.Traffic().size(), 3u);
  EXPECT_TRUE(Tcg2.Traffic()[0].Overridden);
  EXPECT_TRUE(Tcg2.Traffic()[1].Overridden);
  EXPECT_FALSE(Tcg2.Traffic()[2].Overridden);
  EXPECT_EQ(ResponseCode(Tcg2.Traffic()[2].Response), 0u);
  // The overridden HierarchyChangeAuth never reached the TPM: the platform
  // authorization is still empty.
  EXPECT_EQ(HierarchyChangeAuth(Tpm, kRhPlatform, {2}), 0u);
}

TEST_F(Tcg2DeviceTest, SubmitCommandRefusesMissingBuffers) {
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  Bytes Out(64);
  Bytes In = kGetRandom16;
  EXPECT_EQ(P->SubmitCommand(P, 12, nullptr, 64, Out.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P->SubmitCommand(P, 12, In.data(), 64, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P->SubmitCommand(P, 0, In.data(), 64, Out.data()), EFI_INVALID_PARAMETER);
  // A copy with the same function pointers but another address: the call is refused because This
  // must be the installed instance.
  EFI_TCG2_PROTOCOL Foreign = *P;
  EXPECT_EQ(P->SubmitCommand(&Foreign, 12, In.data(), 64, Out.data()), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Tcg2.Traffic().empty());
}

TEST_F(Tcg2DeviceTest, GetCapabilityReportsTheTpmAndTheManufacturerOverride) {
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  EFI_TCG2_BOOT_SERVICE_CAPABILITY Cap = {};
  Cap.Size = sizeof(Cap);
  ASSERT_EQ(P->GetCapability(P, &Cap), EFI_SUCCESS);
  EXPECT_EQ(Cap.Size, 36);
  EXPECT_EQ(Cap.StructureVersion.Major, 1);
  EXPECT_EQ(Cap.StructureVersion.Minor, 1);
  EXPECT_EQ(Cap.ProtocolVersion.Major, 1);
  EXPECT_EQ(Cap.ProtocolVersion.Minor, 1);
  // libtpms: SHA-1, SHA-256, SHA-384, SHA-512, all active.
  EXPECT_EQ(Cap.HashAlgorithmBitmap, 0x0Fu);
  EXPECT_EQ(Cap.ActivePcrBanks, 0x0Fu);
  // Matches the four bits set in 0x0F.
  EXPECT_EQ(Cap.NumberOfPCRBanks, 4u);
  EXPECT_EQ(Cap.SupportedEventLogs, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
  EXPECT_EQ(Cap.TPMPresentFlag, 1);
  EXPECT_EQ(Cap.MaxCommandSize, 4096);
  EXPECT_EQ(Cap.MaxResponseSize, 4096);
  EXPECT_EQ(Cap.ManufacturerID, kIbm);

  Tcg2.SetManufacturerOverride(kIntc);
  // Relies on Cap.Size still being 36 from the previous call, since Size is an input as well as an
  // output.
  ASSERT_EQ(P->GetCapability(P, &Cap), EFI_SUCCESS);
  EXPECT_EQ(Cap.ManufacturerID, kIntc);
  Tcg2.SetManufacturerOverride(std::nullopt);
  ASSERT_EQ(P->GetCapability(P, &Cap), EFI_SUCCESS);
  EXPECT_EQ(Cap.ManufacturerID, kIbm);
}

// A record smaller than 36 bytes gets the fields that fit, Size 36 and
// EFI_BUFFER_TOO_SMALL; nothing beyond the caller's Size is written.
TEST_F(Tcg2DeviceTest, GetCapabilityFillsOnlyWhatTheCallersSizeHolds) {
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  // ManufacturerID occupies bytes 24 to 27, so 28 is the smallest size that holds it, and 35 is
  // one byte short of the whole record.
  for (uint8_t Size : {uint8_t(0), uint8_t(1), uint8_t(28), uint8_t(35)}) {
    SCOPED_TRACE(int(Size));
    uint8_t Raw[sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY)];
    std::memset(Raw, 0xEE, sizeof(Raw));
    Raw[0] = Size;
    auto *Cap = reinterpret_cast<EFI_TCG2_BOOT_SERVICE_CAPABILITY *>(Raw);
    ASSERT_EQ(P->GetCapability(P, Cap), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Raw[0], 36);
    // Starts at 1 even for Size 0, because the device writes the Size byte back in every case.
    for (size_t I = std::max<size_t>(Size, 1); I < sizeof(Raw); I++) EXPECT_EQ(Raw[I], 0xEE) << "byte " << I;
    if (Size >= 28) {
      EXPECT_EQ(Cap->ManufacturerID, kIbm);
    }
  }
}

TEST_F(Tcg2DeviceTest, PresenceCanBeSwitched) {
  ASSERT_NE(Located(), nullptr);
  Tcg2.SetPresent(false);
  EXPECT_EQ(Located(), nullptr);
  Tcg2.SetPresent(true);
  EXPECT_EQ(Located(), Tcg2.Protocol());
}

TEST(Tcg2DeviceOptions, AbsentFromTheStart) {
  TpmEngine Tpm;
  Platform Board;
  Tcg2Options Options;
  Options.Present = false;
  Tcg2Device::Install(Board, Tpm, Options);
  EXPECT_TRUE(Board.HandlesWith(gEfiTrEEProtocolGuid).empty());
}

// Every member is named for the fault switch; a failed call does nothing.
TEST_F(Tcg2DeviceTest, EveryMemberObeysTheFaultSwitch) {
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  EFI_TCG2_BOOT_SERVICE_CAPABILITY Cap = {};
  EFI_PHYSICAL_ADDRESS A, B;
  BOOLEAN T;
  UINT32 U1, U2;
  Bytes Out(64);
  Bytes In = kGetRandom16;
  // A little-endian event without data: size 18, header size 14, header version 1, PCR 6, event
  // type 1.
  uint8_t EventBytes[18] = {18, 0, 0, 0, 14, 0, 0, 0, 1, 0, 6, 0, 0, 0, 1, 0, 0, 0};
  auto *Event = reinterpret_cast<EFI_TCG2_EVENT *>(EventBytes);
  const std::pair<const char *, std::function<EFI_STATUS()>> Members[] = {
      {"Tcg2.GetCapability", [&] { return P->GetCapability(P, &Cap); }},
      {"Tcg2.GetEventLog", [&] { return P->GetEventLog(P, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &A, &B, &T); }},
      {"Tcg2.HashLogExtendEvent", [&] { return P->HashLogExtendEvent(P, 0, 0, 0, Event); }},
      {"Tcg2.SubmitCommand", [&] { return P->SubmitCommand(P, 12, In.data(), 64, Out.data()); }},
      {"Tcg2.GetActivePcrBanks", [&] { return P->GetActivePcrBanks(P, &U1); }},
      {"Tcg2.SetActivePcrBanks", [&] { return P->SetActivePcrBanks(P, 1); }},
      {"Tcg2.GetResultOfSetActivePcrBanks", [&] { return P->GetResultOfSetActivePcrBanks(P, &U1, &U2); }},
  };
  for (const auto &M : Members) {
    SCOPED_TRACE(M.first);
    Board.FailNext(M.first, 1, EFI_TIMEOUT);
    EXPECT_EQ(M.second(), EFI_TIMEOUT);
    // Only the first call is set to fail. The second need not succeed, as the PCR bank members
    // answer EFI_UNSUPPORTED, so just a status other than the injected one is required.
    EXPECT_NE(M.second(), EFI_TIMEOUT);
  }
  // The failed SubmitCommand never reached the TPM, the failed extend never
  // reached the log.
  EXPECT_EQ(Tcg2.Traffic().size(), 1u);
  EXPECT_EQ(Tcg2.EventLog().Events().size(), 1u);
}

TEST_F(Tcg2DeviceTest, ActivePcrBankMembersAreUnsupported) {
  EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
  UINT32 U1, U2;
  EXPECT_EQ(P->GetActivePcrBanks(P, &U1), EFI_UNSUPPORTED);
  EXPECT_EQ(P->SetActivePcrBanks(P, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(P->GetResultOfSetActivePcrBanks(P, &U1, &U2), EFI_UNSUPPORTED);
}

// Each emulated boot resets the TPM: PCRs and platform auth start over, the
// log starts empty, NV stays.
TEST(Tcg2DeviceBoots, EachBootResetsTheTpm) {
  TpmEngine Tpm;
  // NV is defined before any device is installed, so the engine has to be powered on here.
  Tpm.PowerOn();
  ASSERT_EQ(NvDefine(Tpm, {0x01C10300, 8, kPlatformIndex}), 0u);
  ASSERT_EQ(NvWrite(Tpm, kRhPlatform, 0x01C10300, Bytes(8, 0x42)), 0u);
  // 18 bytes of event header followed by the two data bytes at offset 18, which are also the data
  // hashed into PCR 6.
  uint8_t EventBytes[20] = {20, 0, 0, 0, 14, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0x10, 0, 0x80, 'h', 'i'};
  auto *Event = reinterpret_cast<EFI_TCG2_EVENT *>(EventBytes);
  {
    Platform Board;
    Tcg2Device &Tcg2 = Tcg2Device::Install(Board, Tpm);
    EFI_TCG2_PROTOCOL *P = Tcg2.Protocol();
    ASSERT_EQ(P->HashLogExtendEvent(P, 0, reinterpret_cast<uintptr_t>(EventBytes + 18), 2, Event), EFI_SUCCESS);
    ASSERT_EQ(HierarchyChangeAuth(Tpm, kRhPlatform, Bytes(16, 1)), 0u);
  }
  Platform Board;
  Tcg2Device &Tcg2 = Tcg2Device::Install(Board, Tpm);
  EXPECT_TRUE(Tcg2.EventLog().Events().empty());
  Bytes Pcr, Nv;
  ASSERT_EQ(PcrRead(Tpm, kAlgSha256, 6, &Pcr), 0u);
  EXPECT_EQ(Pcr, Bytes(32, 0));
  // Passes no authorization, so it succeeds only if the value set during the first boot is gone.
  ASSERT_EQ(NvRead(Tpm, kRhPlatform, 0x01C10300, 8, 0, &Nv), 0u);
  EXPECT_EQ(Nv, Bytes(8, 0x42));
}
