// SPDX-License-Identifier: BSD-2-Clause-Patent
// Events and TPL: notifications run at their TPL in the order UEFI defines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Emulator/Platform.h"
#include "TestGuids.h"

namespace {

// What the notify functions saw, in order.
struct Seen {
  // An entry into the action "a" is kept as "a>" and its return as "<a", so a notify that preempts
  // another shows up as a pair nested inside the outer one.
  std::string Name;
  EFI_TPL Tpl;
  std::string Image;
};
// Global because the notify is a plain function with no access to the fixture. It outlives each
// test, so SetUp empties it.
std::vector<Seen> gSeen;

// A notify context: its name, and what to do while it runs.
struct Action {
  std::string Name;
  // Signalled in list order while the notify is still at its own TPL, so whether one runs at once
  // or waits depends on its level.
  std::vector<EFI_EVENT> SignalInside;
  bool CloseSelf = false;
  // Null means no install. Otherwise it points at the handle variable that the install reads and
  // fills.
  EFI_HANDLE *InstallInside = nullptr;
};

// Logs entry, performs the action's steps, then logs return. Context must be an Action that
// outlives the event, since it is read again after the event may have closed itself.
VOID EFIAPI Record(EFI_EVENT Event, VOID *Context) {
  auto *A = static_cast<Action *>(Context);
  emu::Platform &P = emu::Platform::Current();
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
  // Logged before the steps below, so whatever they cause to run at once lands between this entry
  // and the closing one.
  gSeen.push_back({A->Name + ">", P.CurrentTpl(), P.CurrentImage()});
  for (EFI_EVENT Other : A->SignalInside) Bs->SignalEvent(Other);
  if (A->InstallInside != nullptr) {
    // Static because the handle database holds this address after the notify has returned; a local
    // would leave a dangling interface there.
    static int Interface;
    Bs->InstallProtocolInterface(A->InstallInside, &gEmuTestBetaGuid, EFI_NATIVE_INTERFACE, &Interface);
  }
  if (A->CloseSelf) Bs->CloseEvent(Event);
  gSeen.push_back({"<" + A->Name, P.CurrentTpl(), P.CurrentImage()});
}

std::vector<std::string> Names() {
  std::vector<std::string> Out;
  for (const auto &S : gSeen) Out.push_back(S.Name);
  return Out;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override { gSeen.clear(); }
  // Creates a signal event that runs Record with A. A failure is reported but does not stop the
  // test, and the returned event is then whatever the call left, null at the start.
  EFI_EVENT Make(EFI_TPL Tpl, Action *A) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Record, A, &E), EFI_SUCCESS);
    return E;
  }
  // Declared before Bs, whose initializer reads the platform's system table; members are
  // initialized in this order.
  emu::Platform P;
  EFI_BOOT_SERVICES *Bs = P.SystemTable()->BootServices;
};

TEST_F(Events, InstallOfAWatchedProtocolRunsTheNotifyAsItsCreator) {
  Action A{"watch"};
  EFI_EVENT E = nullptr;
  void *Registration = nullptr;
  P.RunAs("Watcher", [&] {
    // Created inside RunAs so that "Watcher" is the creator whose name the notify must later run
    // under.
    E = Make(TPL_CALLBACK, &A);
    ASSERT_EQ(Bs->RegisterProtocolNotify(&gEmuTestAlphaGuid, E, &Registration), EFI_SUCCESS);
  });
  EXPECT_TRUE(gSeen.empty());  // registering signals nothing

  int Interface = 0;
  EFI_HANDLE H = nullptr;
  P.RunAs("Installer", [&] {
    ASSERT_EQ(Bs->InstallProtocolInterface(&H, &gEmuTestAlphaGuid, EFI_NATIVE_INTERFACE, &Interface), EFI_SUCCESS);
  });
  // One run leaves two entries, the start and the return, so the counts in this test move in steps
  // of two.
  ASSERT_EQ(gSeen.size(), 2u);  // ran before the install returned
  EXPECT_EQ(gSeen[0].Tpl, TPL_CALLBACK);
  EXPECT_EQ(gSeen[0].Image, "Watcher");
  EXPECT_EQ(P.CurrentTpl(), TPL_APPLICATION);

  // The registration key hands out each new interface once.
  void *Found = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&gEmuTestAlphaGuid, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Interface);
  EXPECT_EQ(Bs->LocateProtocol(&gEmuTestAlphaGuid, Registration, &Found), EFI_NOT_FOUND);

  // Other protocols do not signal it; a second install of the watched one does.
  EFI_HANDLE H2 = nullptr;
  // Installed through the platform's own helper instead of boot services; the check after the
  // Alpha install shows that this route signals watchers too.
  ASSERT_EQ(P.InstallProtocol(&H2, gEmuTestBetaGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(gSeen.size(), 2u);
  ASSERT_EQ(P.InstallProtocol(&H2, gEmuTestAlphaGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(gSeen.size(), 4u);
}

TEST_F(Events, SignalInsideANotifyRunsByTpl) {
  Action Later{"callback2"}, AtOnce{"notify"}, First{"callback1"};
  EFI_EVENT E2 = Make(TPL_CALLBACK, &Later);
  EFI_EVENT E3 = Make(TPL_NOTIFY, &AtOnce);
  // E2 is signalled first yet runs last, which shows that level decides and not signal order.
  // Filling the list after Make works because the event holds a pointer to First, not a copy.
  First.SignalInside = {E2, E3};
  EFI_EVENT E1 = Make(TPL_CALLBACK, &First);
  ASSERT_EQ(Bs->SignalEvent(E1), EFI_SUCCESS);
  // The TPL_NOTIFY event preempts; the TPL_CALLBACK one waits for the first to return.
  EXPECT_EQ(Names(), (std::vector<std::string>{"callback1>", "notify>", "<notify", "<callback1", "callback2>",
                                               "<callback2"}));
  // Entry 1 is "notify>". Entry 3 is "<callback1", which shows that the level dropped back once
  // the preempting notify had returned.
  EXPECT_EQ(gSeen[1].Tpl, TPL_NOTIFY);
  EXPECT_EQ(gSeen[3].Tpl, TPL_CALLBACK);
}

TEST_F(Events, PendingNotificationsRunHighestFirstAndOnce) {
  Action A{"a"}, B{"b"}, C{"c"};
  EFI_EVENT Ea = Make(TPL_CALLBACK, &A);
  EFI_EVENT Eb = Make(TPL_NOTIFY, &B);
  EFI_EVENT Ec = Make(TPL_CALLBACK, &C);
  // At the highest level nothing can preempt, so the signals below only queue.
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, TPL_APPLICATION);
  // Ea is signalled twice while pending, but "a" appears once in the final list: a second signal
  // of a queued event adds no run. Among equals, a runs before c because it was signalled first.
  for (EFI_EVENT E : {Ea, Eb, Ec, Ea}) ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
  EXPECT_TRUE(gSeen.empty());
  Bs->RestoreTPL(TPL_NOTIFY);  // B is at NOTIFY: still held
  EXPECT_TRUE(gSeen.empty());
  // Only notifies above the new level are released. That lets b out and holds a and c, which wait
  // for the drop to TPL_APPLICATION.
  Bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b>", "<b"}));
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b>", "<b", "a>", "<a", "c>", "<c"}));
  EXPECT_TRUE(P.TplErrors().empty());
}

TEST_F(Events, InstallInsideACallbackNotifyDefersSameLevelWatchers) {
  Action Watch{"watch"};
  EFI_EVENT W = Make(TPL_CALLBACK, &Watch);
  void *Registration = nullptr;
  ASSERT_EQ(Bs->RegisterProtocolNotify(&gEmuTestBetaGuid, W, &Registration), EFI_SUCCESS);
  EFI_HANDLE Target = nullptr;
  Action Installer{"install"};
  // The notify installs Beta, the protocol that W watches, so W is signalled from inside another
  // TPL_CALLBACK notify.
  Installer.InstallInside = &Target;
  EFI_EVENT I = Make(TPL_CALLBACK, &Installer);
  ASSERT_EQ(Bs->SignalEvent(I), EFI_SUCCESS);
  // The watcher starts only after "<install". The same kind of install from TPL_APPLICATION would
  // have run it before the call returned.
  EXPECT_EQ(Names(), (std::vector<std::string>{"install>", "<install", "watch>", "<watch"}));
  // The handle was made during the notify even though its watcher ran later; only the notification
  // is deferred, not the install.
  EXPECT_NE(Target, nullptr);
}

TEST_F(Events, ClosedEventsDoNotRun) {
  Action Self{"self"};
  Self.CloseSelf = true;
  EFI_EVENT E = Make(TPL_CALLBACK, &Self);
  ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);  // closes itself while running
  // A closed event is refused as an invalid argument, and the log checked at the end gains no
  // second "self" run from it.
  EXPECT_EQ(Bs->SignalEvent(E), EFI_INVALID_PARAMETER);

  Action Queued{"queued"};
  EFI_EVENT Q = Make(TPL_CALLBACK, &Queued);
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->SignalEvent(Q);
  // Closing must also drop the queued notify. If it stayed queued, the restore below would run it
  // and add "queued>" to the log.
  EXPECT_EQ(Bs->CloseEvent(Q), EFI_SUCCESS);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"self>", "<self"}));
}

TEST_F(Events, CreateEventRejectsBadArguments) {
  Action A{"x"};
  EFI_EVENT E = nullptr;
  // A notify level must lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL, so both bounds
  // are refused along with values outside them.
  for (EFI_TPL Tpl : {EFI_TPL(0), TPL_APPLICATION, TPL_HIGH_LEVEL, EFI_TPL(40)}) {
    EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Record, &A, &E), EFI_INVALID_PARAMETER) << Tpl;
  }
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, &A, &E), EFI_INVALID_PARAMETER);
  // An event is notified either when signalled or when waited on; the two flags exclude each
  // other.
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record, &A, &E), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &A, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &E), EFI_SUCCESS);  // a plain event needs no notify
}

TEST_F(Events, TplMisuseIsRecorded) {
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->RaiseTPL(TPL_CALLBACK);   // lower than current
  Bs->RestoreTPL(TPL_HIGH_LEVEL);  // higher than current
  Bs->RestoreTPL(Old);
  // One error for each wrong call. The proper RestoreTPL(Old) adds none, and it still brings the
  // level back to TPL_APPLICATION.
  EXPECT_EQ(P.TplErrors().size(), 2u);
  EXPECT_EQ(P.CurrentTpl(), TPL_APPLICATION);
}

}  // namespace
