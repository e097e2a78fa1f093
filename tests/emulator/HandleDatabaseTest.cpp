// SPDX-License-Identifier: BSD-2-Clause-Patent
// Handles and protocol interfaces: install, remove, look up, search.
#include <gtest/gtest.h>

#include <cstring>

#include "Emulator/Platform.h"
#include "Protocol/Pcd.h"
#include "TestGuids.h"

namespace {

// Exercises the handle database through boot services and cross-checks it with the platform's own
// lookup helpers. Installing on a null handle makes a handle, further installs add protocols to
// it, and removing the last protocol ends it. Lookups then go by handle, by protocol or by search,
// with results in install order. Buffers that a search returns are pool blocks the caller must
// free, so some tests check the pool records as well.
class HandleDatabase : public ::testing::Test {
 protected:
  emu::Platform P;
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
  // Only their addresses matter: they stand as distinct interface pointers, and comparing a result
  // with &A or &B tells which install it came from.
  int A = 1, B = 2, C = 3;
};

TEST_F(HandleDatabase, InstallMakesHandleAndRefusesTheSameGuidTwice) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&H, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &A), EFI_SUCCESS);
  ASSERT_NE(H, nullptr);
  // The handle argument is both input and output, so a copy is passed and compared with H
  // afterwards.
  EFI_HANDLE Same = H;
  // The GUID alone decides: a different interface pointer does not make the second install
  // acceptable.
  EXPECT_EQ(Bs->InstallProtocolInterface(&Same, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &B), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->InstallProtocolInterface(&Same, &gEmuTestBetaGuid, EFI_NATIVE_INTERFACE, &B), EFI_SUCCESS);
  EXPECT_EQ(Same, H);

  void *Found = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(H, &gEmuTestAlphaGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &A);
  // A plain get needs neither an agent nor a controller handle, so both may be null.
  EXPECT_EQ(Bs->OpenProtocol(H, &gEmuTestBetaGuid, &Found, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(Found, &B);

  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->ProtocolsPerHandle(H, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // Compares the 16 bytes, so it does not matter whether the list points at the caller's GUID or
  // at a copy. Alpha comes first because it was installed first.
  EXPECT_EQ(std::memcmp(Guids[0], &gEmuTestAlphaGuid, 16), 0);
  // Freeing the array is enough; the GUIDs it points to are not freed one by one.
  EXPECT_EQ(Bs->FreePool(Guids), EFI_SUCCESS);
}

TEST_F(HandleDatabase, BadArgumentsAndMissingProtocols) {
  EFI_HANDLE H = nullptr;
  void *Found = &A;
  EXPECT_EQ(Bs->InstallProtocolInterface(nullptr, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->InstallProtocolInterface(&H, nullptr, EFI_NATIVE_INTERFACE, &A), EFI_INVALID_PARAMETER);
  // A plain int's address. The database has to recognize its own handles instead of following
  // whatever pointer it is given.
  EFI_HANDLE Bogus = &C;  // not a handle
  EXPECT_EQ(Bs->InstallProtocolInterface(&Bogus, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->HandleProtocol(Bogus, &gEmuTestAlphaGuid, &Found), EFI_INVALID_PARAMETER);

  ASSERT_EQ(Bs->InstallProtocolInterface(&H, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &A), EFI_SUCCESS);
  // A real handle that lacks the protocol gives EFI_UNSUPPORTED, while a bad handle gives
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(Bs->HandleProtocol(H, &gEmuTestBetaGuid, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->HandleProtocol(H, &gEmuTestAlphaGuid, nullptr), EFI_INVALID_PARAMETER);
  // 0x40 is not an open attribute that UEFI defines.
  EXPECT_EQ(Bs->OpenProtocol(H, &gEmuTestAlphaGuid, &Found, nullptr, nullptr, 0x40), EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabase, UninstallingTheLastProtocolRemovesTheHandle) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&H, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &A), EFI_SUCCESS);
  // GUID and interface must both match. The mismatch removes nothing, which is why the next call
  // can still succeed.
  EXPECT_EQ(Bs->UninstallProtocolInterface(H, &gEmuTestAlphaGuid, &B), EFI_NOT_FOUND);  // other interface
  EXPECT_EQ(Bs->UninstallProtocolInterface(H, &gEmuTestAlphaGuid, &A), EFI_SUCCESS);
  void *Found = nullptr;
  // H still holds its old value, because uninstall takes the handle by value. The answer is
  // "invalid" and not "unsupported": the handle itself is gone.
  EXPECT_EQ(Bs->HandleProtocol(H, &gEmuTestAlphaGuid, &Found), EFI_INVALID_PARAMETER);
  EFI_HANDLE Stale = H;
  // A non-null handle means "add to this one", so a dead handle is refused and not turned into a
  // new one.
  EXPECT_EQ(Bs->InstallProtocolInterface(&Stale, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &A), EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabase, LocateProtocolGivesTheFirstInstalled) {
  // Starts non-null so that the null after the miss is seen to be written by the call.
  void *Found = &A;
  EXPECT_EQ(Bs->LocateProtocol(&gEmuTestAlphaGuid, nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(P.InstallProtocol(&H1, gEmuTestBetaGuid, &C), EFI_SUCCESS);  // H1 is older
  ASSERT_EQ(P.InstallProtocol(&H2, gEmuTestAlphaGuid, &B), EFI_SUCCESS);
  // H1 exists before H2 but gets Alpha after it, which makes handle order and install order give
  // different answers.
  ASSERT_EQ(P.InstallProtocol(&H1, gEmuTestAlphaGuid, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateProtocol(&gEmuTestAlphaGuid, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &B);  // install order, not handle order
  EXPECT_EQ(P.HandlesWith(gEmuTestAlphaGuid), (std::vector<EFI_HANDLE>{H2, H1}));
  EXPECT_EQ(Bs->LocateProtocol(&gEmuTestAlphaGuid, nullptr, nullptr), EFI_INVALID_PARAMETER);

  void *Pcd = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, &Pcd), EFI_SUCCESS);
  // The platform provides the PCD protocol from the start; this models firmware without it.
  P.RemovePcdProtocol();
  EXPECT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, &Pcd), EFI_NOT_FOUND);
}

TEST_F(HandleDatabase, LocateHandleBufferIsCallerOwnedPool) {
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(P.InstallProtocol(&H1, gEmuTestAlphaGuid, &A), EFI_SUCCESS);
  ASSERT_EQ(P.InstallProtocol(&H2, gEmuTestAlphaGuid, &B), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  // The buffer is allocated inside RunAs, so the pool records it under "Finder", the image that
  // asked.
  P.RunAs("Finder", [&] {
    ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEmuTestAlphaGuid, nullptr, &Count, &Buffer), EFI_SUCCESS);
  });
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[0], H1);
  EXPECT_EQ(Buffer[1], H2);
  auto Live = P.LiveAllocations();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Address, Buffer);
  // Exactly one handle-sized slot per match, with nothing extra for a count or terminator.
  EXPECT_EQ(Live[0].Size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(Live[0].Owner, "Finder");
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);

  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEmuTestBetaGuid, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
  // A miss clears the output, so the pointer freed above does not stay in it.
  EXPECT_EQ(Buffer, nullptr);
  // A search for all handles takes no protocol, so null is valid here but not with ByProtocol.
  EXPECT_EQ(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);  // the PCD handle, H1, H2
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_TRUE(P.LiveAllocations().empty());
  EXPECT_TRUE(P.PoolErrors().empty());
}

TEST_F(HandleDatabase, LocateHandleProbesForSize) {
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(P.InstallProtocol(&H1, gEmuTestAlphaGuid, &A), EFI_SUCCESS);
  ASSERT_EQ(P.InstallProtocol(&H2, gEmuTestAlphaGuid, &B), EFI_SUCCESS);
  UINTN Size = 0;
  // With no room, the call reports the bytes needed. The second call passes that size back
  // unchanged and now fits.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gEmuTestAlphaGuid, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE Handles[2] = {};
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gEmuTestAlphaGuid, nullptr, &Size, Handles), EFI_SUCCESS);
  EXPECT_EQ(Handles[1], H2);
  // The size is input and output, so it is set again before the next search.
  Size = sizeof Handles;
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gEmuTestBetaGuid, nullptr, &Size, Handles), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, nullptr, nullptr, &Size, Handles), EFI_INVALID_PARAMETER);
}

}  // namespace

namespace {

TEST_F(HandleDatabase, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE H = nullptr;
  // The list is GUID and interface pairs ended by a null GUID. The arguments are variadic, so
  // without the null the call would read past the last pair.
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&H, &gEmuTestAlphaGuid, &A, &gEmuTestBetaGuid, &B, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(P.FindProtocol(H, gEmuTestAlphaGuid), &A);
  EXPECT_EQ(P.FindProtocol(H, gEmuTestBetaGuid), &B);

  EFI_HANDLE H2 = nullptr;
  // The first Alpha goes in and the second is refused as a duplicate on the same handle. The first
  // must then be taken out again, which leaves H2 null.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&H2, &gEmuTestAlphaGuid, &C, &gEmuTestAlphaGuid, &C, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(H2, nullptr);
  EXPECT_EQ(P.HandlesWith(gEmuTestAlphaGuid).size(), 1u);

  // Alpha matches but Beta was installed with &B, not &C. The failure on the second pair must undo
  // the removal of the first.
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(H, &gEmuTestAlphaGuid, &A, &gEmuTestBetaGuid, &C, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.FindProtocol(H, gEmuTestAlphaGuid), &A);  // put back
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(H, &gEmuTestAlphaGuid, &A, &gEmuTestBetaGuid, &B, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(P.HandlesWith(gEmuTestBetaGuid).empty());
}

}  // namespace
