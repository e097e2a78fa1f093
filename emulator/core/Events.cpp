// SPDX-License-Identifier: BSD-2-Clause-Patent
// Events, protocol-notify registrations and the task priority level.
//
// A signalled notify event is queued at its TPL. Queued notifications run
// whenever the TPL is at or is brought below their level: highest level
// first, first signalled first within a level, with the TPL raised to the
// level and the creating image current while each runs.
#include "PlatformImpl.h"

#include <cstdio>

namespace emu {

namespace {

constexpr UINT32 kEvtGroupExitBootServices = EVT_SIGNAL_EXIT_BOOT_SERVICES;
constexpr UINT32 kEvtGroupVirtualAddressChange = EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;

bool ValidEventType(UINT32 Type) {
  UINT32 Base = Type & ~EVT_RUNTIME;
  switch (Base) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case kEvtGroupExitBootServices:
      return true;
    default:
      return Type == kEvtGroupVirtualAddressChange;
  }
}

std::string Format(const char *Fmt, unsigned long long A, unsigned long long B) {
  char Text[160];
  std::snprintf(Text, sizeof Text, Fmt, A, B);
  return Text;
}

}  // namespace

EventRecord *Platform::Impl::LiveEvent(EFI_EVENT Event) const {
  if (Event == nullptr) return nullptr;
  auto It = EventIndex.find(Event);
  return It == EventIndex.end() ? nullptr : It->second;
}

void Platform::Impl::Signal(EventRecord *Event) {
  auto SignalOne = [this](EventRecord *One) {
    if ((One->Type & EVT_NOTIFY_SIGNAL) == 0) {
      One->Signalled = true;
      return;
    }
    if (One->Pending) return;  // already queued: runs once
    One->Pending = true;
    PendingQueues[One->Tpl].push_back(One);
    PendingMask |= 1u << One->Tpl;
  };
  if (Event->InGroup) {
    for (auto &Other : EventStore) {
      if (Other.Live && Other.InGroup && Other.Group == Event->Group) SignalOne(&Other);
    }
  } else {
    SignalOne(Event);
  }
  DispatchAbove(Tpl);
}

void Platform::Impl::DispatchAbove(EFI_TPL NewTpl) {
  if (NewTpl > TPL_HIGH_LEVEL) NewTpl = TPL_HIGH_LEVEL;
  while ((uint64_t(PendingMask) >> (NewTpl + 1)) != 0) {
    EFI_TPL Level = 31 - __builtin_clz(PendingMask);
    auto &Queue = PendingQueues[Level];
    EventRecord *Event = Queue.front();
    Queue.pop_front();
    if (Queue.empty()) PendingMask &= ~(1u << Level);
    Event->Pending = false;
    Tpl = Level;
    uint32_t SavedImage = CurrentImage;
    EFI_HANDLE SavedHandle = CurrentImageHandle;
    CurrentImage = Event->Owner;
    CurrentImageHandle = Event->OwnerHandle;
    Event->Notify(Event, Event->Context);
    CurrentImage = SavedImage;
    CurrentImageHandle = SavedHandle;
  }
  Tpl = NewTpl;
}

void Platform::Impl::NotifyInstall(const EFI_GUID &Guid, EFI_HANDLE Handle, void *Interface) {
  for (auto &Reg : Registrations) {
    if (!Reg.Live || !SameGuid(*Reg.Guid, Guid)) continue;
    Reg.NewInstalls.emplace_back(Handle, Interface);
    Signal(Reg.Event);
  }
}

void Platform::Impl::CloseAllEvents() {
  for (auto &Queue : PendingQueues) Queue.clear();
  PendingMask = 0;
  RegistrationIndex.clear();
  Registrations.clear();
  EventIndex.clear();
  EventStore.clear();
}

namespace {

EFI_STATUS CreateEventCommon(Platform::Impl &I, UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                             const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  if (Event == nullptr || !ValidEventType(Type)) return EFI_INVALID_PARAMETER;
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    if (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  I.EventStore.emplace_back();
  EventRecord &Record = I.EventStore.back();
  Record.Type = Type;
  Record.Tpl = NotifyTpl;
  Record.Notify = NotifyFunction;
  Record.Context = const_cast<VOID *>(NotifyContext);
  Record.Owner = I.CurrentImage;
  Record.OwnerHandle = I.CurrentImageHandle;
  if (EventGroup != nullptr) {
    Record.InGroup = true;
    Record.Group = KeyOf(*EventGroup);
  }
  I.EventIndex.emplace(static_cast<EFI_EVENT>(&Record), &Record);
  *Event = &Record;
  return EFI_SUCCESS;
}

/**
  Creates an event.

  @retval EFI_SUCCESS            *Event set.
  @retval EFI_INVALID_PARAMETER  NULL Event, an invalid type, or a notify event
                                 without a function or with a TPL outside
                                 (TPL_APPLICATION, TPL_HIGH_LEVEL).
**/
EFI_STATUS EFIAPI BsCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                EFI_EVENT *Event) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcCreateEvent, &Status)) return Status;
  return CreateEventCommon(I, Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

/**
  Creates an event, optionally in an event group (signalling one member
  signals all).

  @retval EFI_SUCCESS            *Event set.
  @retval EFI_INVALID_PARAMETER  As for CreateEvent.
**/
EFI_STATUS EFIAPI BsCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcCreateEventEx, &Status)) return Status;
  return CreateEventCommon(I, Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

/**
  Closes an event: it leaves the pending queue and its protocol-notify
  registrations end.

  @retval EFI_SUCCESS            Closed.
  @retval EFI_INVALID_PARAMETER  Not a live event.
**/
EFI_STATUS EFIAPI BsCloseEvent(EFI_EVENT Event) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcCloseEvent, &Status)) return Status;
  EventRecord *Record = I.LiveEvent(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (Record->Pending) {
    auto &Queue = I.PendingQueues[Record->Tpl];
    Queue.erase(std::remove(Queue.begin(), Queue.end(), Record), Queue.end());
    if (Queue.empty()) I.PendingMask &= ~(1u << Record->Tpl);
    Record->Pending = false;
  }
  for (auto &Reg : I.Registrations) {
    if (Reg.Live && Reg.Event == Record) {
      Reg.Live = false;
      I.RegistrationIndex.erase(&Reg);
    }
  }
  Record->Live = false;
  I.EventIndex.erase(Event);
  return EFI_SUCCESS;
}

/**
  Signals an event (and every member of its group).

  @retval EFI_SUCCESS            Signalled; notifications above the current TPL have run.
  @retval EFI_INVALID_PARAMETER  Not a live event.
**/
EFI_STATUS EFIAPI BsSignalEvent(EFI_EVENT Event) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcSignalEvent, &Status)) return Status;
  EventRecord *Record = I.LiveEvent(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  I.Signal(Record);
  return EFI_SUCCESS;
}

/**
  Tests and clears the signalled state of a non-signal-notify event; a wait
  event's notify function is queued first, as firmware does.

  @retval EFI_SUCCESS            The event was signalled (now cleared).
  @retval EFI_NOT_READY          It was not.
  @retval EFI_INVALID_PARAMETER  Not a live event, or an EVT_NOTIFY_SIGNAL event.
**/
EFI_STATUS EFIAPI BsCheckEvent(EFI_EVENT Event) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcCheckEvent, &Status)) return Status;
  EventRecord *Record = I.LiveEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (!Record->Signalled && (Record->Type & EVT_NOTIFY_WAIT) != 0 && !Record->Pending) {
    Record->Pending = true;
    I.PendingQueues[Record->Tpl].push_back(Record);
    I.PendingMask |= 1u << Record->Tpl;
    I.DispatchAbove(I.Tpl);
  }
  if (!Record->Signalled) return EFI_NOT_READY;
  Record->Signalled = false;
  return EFI_SUCCESS;
}

/**
  Registers Event to be signalled whenever Protocol is installed (or
  reinstalled) from now on.

  @retval EFI_SUCCESS            *Registration holds the key for LocateHandle
                                 (ByRegisterNotify) and LocateProtocol.
  @retval EFI_INVALID_PARAMETER  A NULL argument or not a live event.
**/
EFI_STATUS EFIAPI BsRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcRegisterProtocolNotify, &Status)) return Status;
  EventRecord *Record = I.LiveEvent(Event);
  if (Protocol == nullptr || Registration == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  I.Registrations.emplace_back();
  NotifyRegistration &Reg = I.Registrations.back();
  Reg.Guid = I.InternGuid(*Protocol);
  Reg.Event = Record;
  I.RegistrationIndex.emplace(&Reg, &Reg);
  *Registration = &Reg;
  return EFI_SUCCESS;
}

/**
  Raises the TPL.

  @return The previous TPL. A lower or out-of-range NewTpl is recorded in
          TplErrors() and leaves the TPL unchanged.
**/
EFI_TPL EFIAPI BsRaiseTPL(EFI_TPL NewTpl) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Ignored;
  I.Enter(kSvcRaiseTPL, &Ignored);  // cannot fail: counted only
  EFI_TPL Old = I.Tpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    I.TplErrors.push_back(Format("RaiseTPL(%llu) at TPL %llu", NewTpl, Old));
    return Old;
  }
  I.Tpl = NewTpl;
  return Old;
}

/**
  Restores a TPL saved by RaiseTPL and runs the notifications now above it.
  A higher OldTpl is recorded in TplErrors() and ignored.
**/
VOID EFIAPI BsRestoreTPL(EFI_TPL OldTpl) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Ignored;
  I.Enter(kSvcRestoreTPL, &Ignored);  // cannot fail: counted only
  if (OldTpl > I.Tpl) {
    I.TplErrors.push_back(Format("RestoreTPL(%llu) at TPL %llu", OldTpl, I.Tpl));
    return;
  }
  I.DispatchAbove(OldTpl);
}

/** Timers do not exist on the emulated platform. @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI BsSetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcSetTimer, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** No time passes on the emulated platform, so nothing is waited for. @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI BsWaitForEvent(UINTN, EFI_EVENT *, UINTN *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcWaitForEvent, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

}  // namespace

void FillEventServices(EFI_BOOT_SERVICES &Bs) {
  Bs.RaiseTPL = BsRaiseTPL;
  Bs.RestoreTPL = BsRestoreTPL;
  Bs.CreateEvent = BsCreateEvent;
  Bs.CreateEventEx = BsCreateEventEx;
  Bs.SetTimer = BsSetTimer;
  Bs.WaitForEvent = BsWaitForEvent;
  Bs.SignalEvent = BsSignalEvent;
  Bs.CloseEvent = BsCloseEvent;
  Bs.CheckEvent = BsCheckEvent;
  Bs.RegisterProtocolNotify = BsRegisterProtocolNotify;
}

EFI_TPL Platform::CurrentTpl() const { return mImpl->Tpl; }
const std::vector<std::string> &Platform::TplErrors() const { return mImpl->TplErrors; }

}  // namespace emu
