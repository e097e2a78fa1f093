// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KCS BMC model: port decoding, the BMC side of each control code and
// data byte, and the injected faults.
#include "KcsBmcModel.h"

namespace pstest {

namespace {

constexpr uint8_t kObf = 0x01, kIbf = 0x02, kCd = 0x08;
constexpr uint8_t kIdle = 0x00, kRead = 0x40, kWrite = 0x80, kError = 0xC0;
constexpr uint8_t kGetStatusAbort = 0x60, kWriteStart = 0x61, kWriteEnd = 0x62, kReadCode = 0x68;
constexpr uint8_t kIllegalControlCode = 0x02, kUnspecified = 0xFF;

}  // namespace

KcsBmcModel::KcsBmcModel(emu::Platform &Board, uint16_t Base) : mBase(Base) {
  mResponder = [](const Bytes &Request) {
    const bool GetDeviceId = Request.size() == 2 && Request[0] == (0x06 << 2) && Request[1] == 0x01;
    return Answer(Request, 0x00, GetDeviceId ? DeviceIdData() : Bytes{});
  };
  Board.AttachPortDevice(
      Base, 2, [this](uint16_t Port) { return ReadPort(Port); },
      [this](uint16_t Port, uint8_t Value) { WritePort(Port, Value); });
}

Bytes KcsBmcModel::Answer(const Bytes &Request, uint8_t Code, const Bytes &Data) {
  Bytes R = {static_cast<uint8_t>(Request.at(0) + 4), Request.at(1), Code};
  R.insert(R.end(), Data.begin(), Data.end());
  return R;
}

const Bytes &KcsBmcModel::DeviceIdData() {
  // Device 0x20, revision 0x01, firmware 2.15, IPMI 2.0, device support,
  // manufacturer 0x001291, product 0x0F02.
  static const Bytes Data = {0x20, 0x01, 0x02, 0x15, 0x02, 0x9F, 0x91, 0x12, 0x00, 0x02, 0x0F};
  return Data;
}

uint8_t KcsBmcModel::ReadPort(uint16_t Port) {
  if (Port == mBase) {
    if (!mObf) mViolations.push_back("data read with OBF clear");
    mObf = false;
    return mDataOut;
  }
  // A byte is taken only after the host has looked at the status once.
  if (mPending && mPollsSincePending++ > 0) Take();
  return static_cast<uint8_t>(mState | (mCd ? kCd : 0) | (mIbf ? kIbf : 0) | (mObf ? kObf : 0));
}

void KcsBmcModel::WritePort(uint16_t Port, uint8_t Value) {
  ++mHostWrites;
  if (mIbf) mViolations.push_back("byte written with IBF set");
  mCd = Port != mBase;
  mIbf = true;
  mPending = true;
  mPendingValue = Value;
  mPollsSincePending = 0;
  if (mFaults.StuckFromWrite != 0 && mHostWrites >= mFaults.StuckFromWrite) mPending = false;  // never taken
}

void KcsBmcModel::Take() {
  mPending = false;
  mIbf = false;
  if (mCd) {
    TakeCommand(mPendingValue);
  } else {
    TakeData(mPendingValue);
  }
}

void KcsBmcModel::Output(uint8_t Value) {
  mDataOut = Value;
  mObf = true;
}

void KcsBmcModel::Fail(uint8_t StatusCode) {
  mState = kError;
  mStatusCode = StatusCode;
}

void KcsBmcModel::TakeCommand(uint8_t Code) {
  if (Code == kGetStatusAbort) {
    ++mAborts;
    mState = kWrite;
    mAborting = true;
    mAbortRead = false;
    mResponse.clear();
    return;
  }
  if (mState == kError) return;  // only an abort leaves the error state
  // WRITE_START in the write state restarts the transfer, as the interface
  // allows; in the read state the host would abandon an answer.
  if (Code == kWriteStart && (mState == kIdle || mState == kWrite)) {
    ++mWriteStarts;
    mState = kWrite;
    mAborting = false;
    mReceived.clear();
    mWriteEnd = false;
    mReads = 0;
    Output(0x00);  // a stale byte the host must clear before reading
    return;
  }
  if (Code == kWriteEnd && mState == kWrite && !mAborting && !mWriteEnd) {
    mWriteEnd = true;
    return;
  }
  mViolations.push_back("control code " + std::to_string(Code) + " in state " + std::to_string(mState));
  Fail(kIllegalControlCode);
}

void KcsBmcModel::TakeData(uint8_t Value) {
  if (mState == kError) return;
  if (mAborting && mState == kWrite) {
    if (Value != 0x00) mViolations.push_back("abort data byte is not 0x00");
    if (mAbortsWrong < mFaults.AbortWrongStateTimes) {
      ++mAbortsWrong;
      return;  // stays in the write state
    }
    if (mObf) mViolations.push_back("abort data byte with a stale byte unread");
    mState = kRead;
    mAbortRead = true;
    Output(mStatusCode);
    return;
  }
  if (mState == kWrite) {
    if (mFaults.ErrorAtDataByte != 0 && mReceived.size() + 1 == mFaults.ErrorAtDataByte &&
        mErrorsInWrite < mFaults.ErrorInWriteTimes) {
      ++mErrorsInWrite;
      Fail(kUnspecified);
      return;
    }
    mReceived.push_back(Value);
    if (!mWriteEnd) return;
    mRequests.push_back(mReceived);
    mResponse = mResponder(mReceived);
    mSent = 0;
    mState = kRead;
    if (mObf) mViolations.push_back("write phase ended with a stale byte unread");
    if (mResponse.empty()) {
      mState = kIdle;
      Output(0x00);
    } else {
      Output(mResponse[0]);
    }
    return;
  }
  if (mState == kRead && Value == kReadCode) {
    if (mObf) mViolations.push_back("READ with the last byte unread");
    if (mAbortRead) {
      mAbortRead = false;
      mAborting = false;
      mStatusCode = 0;
      mState = kIdle;
      Output(0x00);
      return;
    }
    if (mFaults.ErrorAtReadByte != 0 && ++mReads == mFaults.ErrorAtReadByte) {
      Fail(kUnspecified);
      return;
    }
    if (++mSent < mResponse.size()) {
      Output(mResponse[mSent]);
    } else {
      mState = kIdle;
      Output(0x00);
    }
    return;
  }
  mViolations.push_back("data byte " + std::to_string(Value) + " in state " + std::to_string(mState));
  Fail(kIllegalControlCode);
}

}  // namespace pstest
