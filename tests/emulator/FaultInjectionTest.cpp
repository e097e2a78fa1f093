// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fault injection: every platform call is counted and named; a test fails
// the next N calls of a name or the k-th call overall.
#include <gtest/gtest.h>

#include "Emulator/Platform.h"
#include "Library/HostHooks.h"
#include "Protocol/Pcd.h"
#include "TestGuids.h"

namespace {

// Arms failures on a fresh platform, makes calls through the boot and runtime tables, and checks
// the returned status, the outputs and the platform's own records. A failure armed by name is used
// up by matching calls, while one armed by number hits a single position in the overall sequence.
// Failed calls still take a number and a place in the trace, so the two views stay in step. Debug,
// port and random-number hooks stay outside that count.
class FaultInjection : public ::testing::Test {
 protected:
  emu::Platform P;
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
  EFI_RUNTIME_SERVICES *Rt = P.SystemTable()->RuntimeServices;
};

TEST_F(FaultInjection, FailNextFailsThatManyCallsWithoutSideEffects) {
  P.FailNext("AllocatePool", 2);
  // Its own address serves as a non-null start value, so the null found after the failed call must
  // have been written by it.
  void *Block = &Block;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Block, nullptr);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_OUT_OF_RESOURCES);
  // The two failed calls must leave no block behind; the third, with the armed count used up,
  // succeeds.
  EXPECT_TRUE(P.LiveAllocations().empty());
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Block), EFI_SUCCESS);

  // A chosen status, and outputs left as they were.
  P.FailNext("LocateProtocol", 1, EFI_DEVICE_ERROR);
  // The same start value used the other way round: here it has to survive the call.
  void *Interface = &Interface;
  EXPECT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface), EFI_DEVICE_ERROR);
  EXPECT_EQ(Interface, &Interface);
  EXPECT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface), EFI_SUCCESS);

  // A failed install installs nothing and signals nobody.
  P.FailNext("InstallProtocolInterface", 1);
  EFI_HANDLE H = nullptr;
  int Value = 0;
  // No status was given, so the default for this service applies. Defaults differ by name:
  // GetVariable below answers EFI_DEVICE_ERROR instead.
  EXPECT_EQ(Bs->InstallProtocolInterface(&H, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &Value), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(H, nullptr);
  EXPECT_TRUE(P.HandlesWith(gEmuTestAlphaGuid).empty());

  // A failed variable read writes no size.
  P.SetVariable(u"V", gEmuTestAlphaGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2, 3});
  P.FailNext("GetVariable", 1);
  // With a zero size, an ordinary read of this three-byte variable would report
  // EFI_BUFFER_TOO_SMALL and write 3. A size still at zero shows that the failure came first.
  UINTN Size = 0;
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"V"), &gEmuTestAlphaGuid, nullptr, &Size, nullptr),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, 0u);
}

TEST_F(FaultInjection, FailCallNumberAndTheTrace) {
  // Numbers start at 1 and run across all names, so this hits the second AllocatePool.
  P.FailCallNumber(2, EFI_NOT_FOUND);
  void *A = nullptr, *B = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &B), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->Stall(5), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(P.CallCount(), 4u);
  EXPECT_EQ(P.CallTrace(), (std::vector<std::string>{"AllocatePool", "AllocatePool", "Stall", "FreePool"}));
  // Each record pairs the overall call number with the name of the call that was failed.
  EXPECT_EQ(P.InjectedFailures(), (std::vector<std::pair<uint64_t, std::string>>{{2, "AllocatePool"}}));
  EXPECT_TRUE(P.Stalls().size() == 1);

  // ClearFaults disarms both kinds.
  P.FailCallNumber(P.CallCount() + 1);
  P.FailNext("Stall", 3);
  P.ClearFaults();
  EXPECT_EQ(Bs->Stall(1), EFI_SUCCESS);
  EXPECT_EQ(Bs->Stall(1), EFI_SUCCESS);
}

TEST_F(FaultInjection, DeviceModelCallsAndPcdGettersAreCounted) {
  EFI_STATUS Status = EFI_SUCCESS;
  P.FailNext("Tcg2.SubmitCommand", 1);
  EXPECT_TRUE(P.ShouldFail("Tcg2.SubmitCommand", &Status));
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_FALSE(P.ShouldFail("Tcg2.SubmitCommand", &Status));
  P.FailNext("Ipmi.SubmitCommand", 1);
  EXPECT_TRUE(P.ShouldFail("Ipmi.SubmitCommand", &Status, EFI_TIMEOUT));
  EXPECT_EQ(Status, EFI_TIMEOUT);  // the model's own natural failure

  P.SetPcd8(39, 11);
  PCD_PROTOCOL *Pcd = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<void **>(&Pcd)), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get8(39), 11);
  EXPECT_EQ(Pcd->Get8(40), 0);  // never set
  P.FailNext("Pcd.Get8", 1);
  EXPECT_EQ(Pcd->Get8(39), 0);  // a failed read is an unset token
  EXPECT_EQ(P.CallTrace().back(), "Pcd.Get8");
  // Each token keeps the size it was set with; an unset one has none.
  P.SetPcd64(41, 11);
  EXPECT_EQ(Pcd->GetSize(39), 1u);
  EXPECT_EQ(Pcd->GetSize(41), 8u);
  EXPECT_EQ(Pcd->Get8(41), 11);
  EXPECT_EQ(Pcd->GetSize(40), 0u);
  P.FailNext("Pcd.GetSize", 1);
  EXPECT_EQ(Pcd->GetSize(39), 0u);
}

TEST_F(FaultInjection, HooksAreNotPlatformCalls) {
  uint64_t Before = P.CallCount();
  EmuDebugWrite(0x40, "x\n", 2);
  EmuIoWrite8(0x72, 0x10);
  EmuIoWrite8(0x73, 0xAB);
  UINT32 Random = 0;
  EXPECT_TRUE(EmuRdRand32(&Random));
  EXPECT_EQ(P.CallCount(), Before);
  // Port writes are kept in order with their values, in a record separate from the call trace.
  EXPECT_EQ(P.PortWrites(), (std::vector<std::pair<uint16_t, uint8_t>>{{0x72, 0x10}, {0x73, 0xAB}}));

  // A source that returns false makes the hook itself report failure.
  P.SetRdRandSource([](uint32_t *) { return false; });
  EXPECT_FALSE(EmuRdRand32(&Random));
  P.SetRdRandSource([](uint32_t *V) {
    *V = 0x12345678;
    return true;
  });
  EXPECT_TRUE(EmuRdRand32(&Random));
  EXPECT_EQ(Random, 0x12345678u);
}

// Not a fixture test: the fixture would already hold a live platform, and only one may exist at a
// time.
TEST(FaultInjectionDefaults, DefaultRdRandRepeatsAcrossPlatforms) {
  std::vector<UINT32> First, Second;
  for (auto *Out : {&First, &Second}) {
    // Scoped to the loop body, so the first platform is gone before the second starts its random
    // sequence over.
    emu::Platform P;
    for (int I = 0; I < 4; ++I) {
      UINT32 V = 0;
      ASSERT_TRUE(EmuRdRand32(&V));
      Out->push_back(V);
    }
  }
  EXPECT_EQ(First, Second);
  // Guards against a source that repeats trivially by returning one constant.
  EXPECT_NE(First[0], First[1]);
}

}  // namespace
