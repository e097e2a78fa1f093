// SPDX-License-Identifier: BSD-2-Clause-Patent
// IpmiTransport over the platform's KCS system interface.
#pragma once
#include "Protocol/PlatformOem.h"
#include "Uefi/UefiBaseType.h"

// What GetBmcStatus reports.
constexpr UINT32 IPMI_BMC_STATUS_OK = 0;
constexpr UINT32 IPMI_BMC_STATUS_HARD_FAIL = 2;  // the BMC stopped taking bytes

// The BMC's identity, asked for once at installation.
constexpr UINT8 IPMI_NETFN_APP = 0x06;
constexpr UINT8 IPMI_CMD_GET_DEVICE_ID = 0x01;

/**
  SendIpmiCommand: sends one request to the BMC over KCS and returns its
  answer. A request answered "node busy" is sent again (KCS_BUSY_ATTEMPTS in
  all, 10 ms apart); every wait is bounded.

  @param[in]     This              The transport.
  @param[in]     NetFunction       A request network function (even, below 0x40).
  @param[in]     Lun               The LUN, 0 to 3.
  @param[in]     Command           The command.
  @param[in]     CommandData       The request data; NULL when its size is 0.
  @param[in]     CommandDataSize   Its size.
  @param[out]    ResponseData      Receives the completion code, then the
                                   response data.
  @param[in,out] ResponseDataSize  In: the buffer's size. Out: the bytes
                                   stored (0 when no answer was received;
                                   with EFI_BUFFER_TOO_SMALL the size needed).

  @retval EFI_SUCCESS            Completion code 0.
  @retval EFI_DEVICE_ERROR       Another completion code (it is the first
                                 byte stored), an answer that is too short or
                                 answers another request, or a transfer the
                                 interface refused.
  @retval EFI_NOT_READY          Still "node busy" after the last attempt.
  @retval EFI_BUFFER_TOO_SMALL   The answer does not fit; the first bytes
                                 were stored.
  @retval EFI_TIMEOUT            The BMC stopped taking or giving bytes.
  @retval EFI_NOT_FOUND          Nothing answers at the interface's ports.
  @retval EFI_ALREADY_STARTED    A request is already in progress (a call
                                 from an event notification into a running
                                 one).
  @retval EFI_INVALID_PARAMETER  A NULL pointer with a non-zero size, no
                                 ResponseDataSize, or NetFunction or Lun out
                                 of range.
**/
EFI_STATUS EFIAPI KcsSendIpmiCommand(IN IPMI_TRANSPORT *This, IN UINT8 NetFunction, IN UINT8 Lun, IN UINT8 Command,
                                     IN UINT8 *CommandData, IN UINT8 CommandDataSize, OUT UINT8 *ResponseData,
                                     IN OUT UINT8 *ResponseDataSize);

/**
  GetBmcStatus.

  @param[in]  This       The transport.
  @param[out] BmcStatus  IPMI_BMC_STATUS_OK, or IPMI_BMC_STATUS_HARD_FAIL
                         while the BMC holds a byte it never took.

  @retval EFI_SUCCESS            *BmcStatus is set.
  @retval EFI_INVALID_PARAMETER  BmcStatus is NULL.
**/
EFI_STATUS EFIAPI KcsGetBmcStatus(IN IPMI_TRANSPORT *This, OUT UINT32 *BmcStatus);

/**
  Installs IpmiTransport for the KCS interface at PcdCorvaneKcsIoBase, once
  something answers at its status port, and logs the BMC's Get Device ID
  answer.

  @retval EFI_SUCCESS    Installed (whatever the BMC answered: it may come
                         up later).
  @retval EFI_NOT_FOUND  The status port reads 0xFF: no interface there;
                         nothing installed.
  @retval other          InstallProtocolInterface failed.
**/
EFI_STATUS InstallKcsTransport(VOID);
