// SPDX-License-Identifier: BSD-2-Clause-Patent
// The receiver as a plugin of OpenIPMI's BMC simulator: loadlib calls
// ipmi_sim_module_init with the option string, which checks the options and
// the files and registers the handler of NetFn 0x3C, command 0x01. A
// failed init makes ipmi_sim print "Error from module ... init" and exit 1.
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "ReceiverOptions.h"
#include "ReportReceiver.h"
#include "bmc-report/ReportDecoder.h"

extern "C" {
#include <OpenIPMI/mcserv.h>
#include <OpenIPMI/serv.h>

// The simulator's own SEL and storage commands: exported by ipmi_sim, not
// declared in its public headers. ipmi_mc_add_to_sel answers nonzero
// (EAGAIN) when the SEL has no room, which mc_new_event does not tell.
int ipmi_mc_add_to_sel(lmc_data_t *mc, unsigned char record_type, unsigned char event[13], unsigned int *recid);
extern cmd_handler_f storage_netfn_handlers[256];
}

namespace {

constexpr unsigned char kGetSelTime = 0x48;
// SEL times below this are seconds since the BMC started ("Pre-Init").
constexpr std::time_t kSelClockSet = 0x20000000;

bmcreceiver::ReportReceiver *mReceiver = nullptr;
bool mClockTold = false;

class SimulatorSel : public bmcreceiver::SelStore {
 public:
  explicit SimulatorSel(lmc_data_t *Mc) : mMc(Mc) {}
  bool Add(const uint8_t Event[bmcreport::kSelEventSize], uint16_t *RecordId) override {
    unsigned char Bytes[bmcreport::kSelEventSize];
    for (unsigned I = 0; I < bmcreport::kSelEventSize; I++) Bytes[I] = Event[I];
    unsigned int Record = 0;
    if (ipmi_mc_add_to_sel(mMc, bmcreport::kSelRecordType, Bytes, &Record) != 0) return false;
    *RecordId = static_cast<uint16_t>(Record);
    return true;
  }

 private:
  lmc_data_t *mMc;
};

// The BMC's SEL clock, as Get SEL Time answers it; the host's clock while
// the SEL clock is not set (said once on stderr).
std::time_t SelClock(lmc_data_t *Mc) {
  unsigned char Answer[16] = {};
  unsigned int AnswerLength = sizeof(Answer);
  msg_t Request = {};
  Request.netfn = 0x0A;
  Request.cmd = kGetSelTime;
  std::time_t Sel = 0;
  if (storage_netfn_handlers[kGetSelTime] != nullptr) {
    storage_netfn_handlers[kGetSelTime](Mc, &Request, Answer, &AnswerLength, nullptr);
    if (Answer[0] == 0 && AnswerLength >= 5)
      Sel = static_cast<std::time_t>(Answer[1] | Answer[2] << 8 | Answer[3] << 16 | static_cast<uint32_t>(Answer[4]) << 24);
  }
  if (Sel >= kSelClockSet) return Sel;
  if (!mClockTold) {
    bmcreceiver::PrintOnStderr(
        "the SEL clock is not set (SEL records show Pre-Init); event-log times come from the host's clock until it "
        "is: ipmitool ... sel time set now");
    mClockTold = true;
  }
  struct timeval Now = {};
  gettimeofday(&Now, nullptr);
  return Now.tv_sec;
}

/**
  The simulator's handler: the receiver adds the SEL record and the log
  line; the completion code goes back.
**/
void HandleReport(lmc_data_t *Mc, msg_t *Msg, unsigned char *Rdata, unsigned int *RdataLen, void *) {
  SimulatorSel Sel(Mc);
  const bmcreceiver::ReceiveOutcome Out = mReceiver->Receive(Msg->data, Msg->len, SelClock(Mc), &Sel);
  Rdata[0] = Out.Completion;
  *RdataLen = 1;
}

int Refuse(sys_data_t *Sys, const std::string &Error) {
  // At start-up the simulator's own log may go to syslog only: the
  // operator who wrote the loadlib line sees it on stderr too.
  bmcreceiver::PrintOnStderr(Error);
  Sys->log(Sys, SETUP_ERROR, nullptr, "corvane receiver: %s", Error.c_str());
  return EINVAL;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ipmi_sim_module_init(sys_data_t *Sys, const char *Options) {
  bmcreceiver::ReceiverOptions Parsed;
  std::string Error;
  if (!bmcreceiver::ParseReceiverOptions(Options, &Parsed, &Error)) return Refuse(Sys, Error);
  if (Parsed.IdFile.empty()) {
    // Without it a restart would number the reports from 1 again, and the
    // diagnostics (the only place the entry numbers show without a log)
    // would name two reports by one number.
    return Refuse(Sys, "without log=PATH, give id-file=PATH for the entry counter");
  }
  auto *Receiver = new bmcreceiver::ReportReceiver(Parsed);
  Receiver->SetDiagnostics(bmcreceiver::PrintOnStderr);
  if (!Receiver->Start(&Error)) {
    delete Receiver;
    return Refuse(Sys, Error);
  }
  mReceiver = Receiver;
  // A file-size limit on the simulator then shows as a failed write of
  // the log (cut back, told on stderr), not as the end of the BMC.
  signal(SIGXFSZ, SIG_IGN);
  return ipmi_emu_register_cmd_handler(bmcreport::kNetFn, bmcreport::kCommand, HandleReport, nullptr);
}
