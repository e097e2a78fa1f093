// SPDX-License-Identifier: BSD-2-Clause-Patent
// The receiver as a plugin of OpenIPMI's BMC simulator: loadlib calls
// ipmi_sim_module_init with the option string, which registers the handler
// of NetFn 0x3C, command 0x01.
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
}

namespace {

sys_data_t *mSys = nullptr;
bmcreceiver::ReportReceiver *mReceiver = nullptr;

/**
  The simulator's handler: answers the completion code, and adds the SEL
  record of a report that was taken.
**/
void HandleReport(lmc_data_t *Mc, msg_t *Msg, unsigned char *Rdata, unsigned int *RdataLen, void *) {
  struct timeval Now = {};
  if (mSys->get_real_time == nullptr || mSys->get_real_time(mSys, &Now) != 0) gettimeofday(&Now, nullptr);
  const bmcreceiver::ReceiveOutcome Out = mReceiver->Receive(Msg->data, Msg->len, Now.tv_sec);
  if (Out.Store) {
    unsigned char Event[bmcreport::kSelEventSize];
    for (unsigned I = 0; I < bmcreport::kSelEventSize; I++) Event[I] = Out.Event[I];
    mc_new_event(Mc, bmcreport::kSelRecordType, Event);
  } else if (Out.Problems != 0) {
    for (uint32_t Bit = 1; Bit != 0; Bit <<= 1) {
      if ((Out.Problems & Bit & bmcreport::kRefusingProblems) != 0) {
        mSys->log(mSys, INFO, nullptr, "corvane receiver: refused a %u-byte report (0x%02x): %s", Msg->len,
                  Out.Completion, bmcreport::ProblemText(Bit));
      }
    }
  }
  Rdata[0] = Out.Completion;
  *RdataLen = 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ipmi_sim_module_init(sys_data_t *Sys, const char *Options) {
  bmcreceiver::ReceiverOptions Parsed;
  std::string Error;
  if (!bmcreceiver::ParseReceiverOptions(Options, &Parsed, &Error)) {
    // At start-up the simulator's own log may go to syslog only: the
    // operator who wrote the loadlib line sees it on stderr too.
    std::fprintf(stderr, "corvane receiver: %s\n", Error.c_str());
    Sys->log(Sys, SETUP_ERROR, nullptr, "corvane receiver: %s", Error.c_str());
    return EINVAL;
  }
  mSys = Sys;
  mReceiver = new bmcreceiver::ReportReceiver(Parsed);
  return ipmi_emu_register_cmd_handler(bmcreport::kNetFn, bmcreport::kCommand, HandleReport, nullptr);
}
