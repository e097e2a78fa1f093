// SPDX-License-Identifier: BSD-2-Clause-Patent
// A BMC behind a KCS system interface on the emulated platform's I/O ports:
// the BMC side of the interface's state machine (IDLE, WRITE, READ, ERROR;
// IBF and OBF; WRITE_START, WRITE_END, READ, GET_STATUS/ABORT). It takes a
// written byte only after the host has polled the status port at least once,
// so a host that does not wait for IBF is caught, and it records every step
// the host takes out of order as a violation. Faults are injected through
// KcsFaults and through the responder, which builds each response message.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Emulator/Platform.h"

namespace pstest {

using Bytes = std::vector<uint8_t>;

struct KcsFaults {
  // From the Nth byte the host writes (1-based), the BMC takes nothing more:
  // IBF stays set. 0: never.
  unsigned StuckFromWrite = 0;
  // The BMC enters the error state when data byte N (1-based) of a write
  // phase arrives, in the first ErrorInWriteTimes transfers. 0: never.
  unsigned ErrorAtDataByte = 0;
  unsigned ErrorInWriteTimes = 0;
  // The BMC enters the error state at the Nth READ of a read phase. 0: never.
  unsigned ErrorAtReadByte = 0;
  // The first N abort sequences end in the write state instead of the read
  // state after their 0x00 data byte.
  unsigned AbortWrongStateTimes = 0;
};

class KcsBmcModel {
 public:
  // Whole messages: NetFn/LUN, command, data -> NetFn/LUN, command,
  // completion code, data.
  using Responder = std::function<Bytes(const Bytes &Request)>;

  // Attaches the model to Board's ports Base (data) and Base + 1.
  KcsBmcModel(emu::Platform &Board, uint16_t Base = 0xCA2);

  void SetResponder(Responder R) { mResponder = std::move(R); }
  KcsFaults &Faults() { return mFaults; }

  // The answer a well-behaved BMC gives: the request's NetFn + 1 and LUN,
  // its command, completion code Code, then Data.
  static Bytes Answer(const Bytes &Request, uint8_t Code, const Bytes &Data = {});
  // Get Device ID's data as this BMC answers it.
  static const Bytes &DeviceIdData();

  // Requests the BMC received whole (and so acted on), in order.
  const std::vector<Bytes> &Requests() const { return mRequests; }
  // Steps the host took out of order.
  const std::vector<std::string> &Violations() const { return mViolations; }
  unsigned WriteStarts() const { return mWriteStarts; }
  unsigned Aborts() const { return mAborts; }
  uint8_t State() const { return mState; }
  bool Ibf() const { return mIbf; }
  bool Obf() const { return mObf; }

 private:
  uint8_t ReadPort(uint16_t Port);
  void WritePort(uint16_t Port, uint8_t Value);
  void Take();  // the BMC takes the pending byte
  void TakeCommand(uint8_t Code);
  void TakeData(uint8_t Value);
  void Output(uint8_t Value);
  void Fail(uint8_t StatusCode);

  uint16_t mBase;
  Responder mResponder;
  KcsFaults mFaults;
  uint8_t mState = 0x00;
  bool mIbf = false, mObf = false, mCd = false;
  bool mPending = false;
  uint8_t mPendingValue = 0;
  uint8_t mDataOut = 0;
  unsigned mHostWrites = 0;
  unsigned mPollsSincePending = 0;
  bool mWriteEnd = false;
  bool mAborting = false;
  bool mAbortRead = false;
  uint8_t mStatusCode = 0;
  Bytes mReceived, mResponse;
  size_t mSent = 0;
  unsigned mReads = 0;
  unsigned mErrorsInWrite = 0;
  unsigned mAbortsWrong = 0;
  std::vector<Bytes> mRequests;
  std::vector<std::string> mViolations;
  unsigned mWriteStarts = 0, mAborts = 0;
};

}  // namespace pstest
