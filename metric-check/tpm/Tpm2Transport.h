// SPDX-License-Identifier: BSD-2-Clause-Patent
// What every TPM command of the Tpm2NvObject shares: the fixed buffer sizes,
// a local buffer that is wiped on every return path, the authorization area
// and the call to SubmitCommand. The command and response headers are the
// frame every TPM client here shares (Library/Tpm2Frame.h).
#pragma once
#include "IndustryStandard/Tpm20.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteStream.h"
#include "Library/Tpm2Frame.h"
#include "Protocol/Tcg2.h"
#include "tpm/ResponseCodes.h"
#include "tpm/Tpm2NvObject.h"

// The largest authorization area: handle, nonce (2 + 64), attributes, hmac (2 + 64).
constexpr UINT32 TPM2_AUTH_AREA_MAX = sizeof(TPMS_AUTH_COMMAND);
// One command carries a whole NV transfer: TPM2B_MAX_NV_BUFFER's capacity.
constexpr UINT16 TPM2_NV_TRANSFER_MAX = (UINT16)MAX_NV_BUFFER_SIZE;

// Output capacities handed to SubmitCommand.
// Response authorization: nonce (2 + 64), attributes, hmac (2 + 64).
constexpr UINT32 TPM2_RESPONSE_AUTH_SIZE = 133;
// Header, parameterSize, TPM2B_MAX_NV_BUFFER, response authorization.
constexpr UINT32 TPM2_NV_READ_RESPONSE_CAPACITY = TPM2_HEADER_SIZE + 4 + 2 + MAX_NV_BUFFER_SIZE + TPM2_RESPONSE_AUTH_SIZE;
// Header, parameterSize, response authorization.
constexpr UINT32 TPM2_AUTH_RESPONSE_CAPACITY = TPM2_HEADER_SIZE + 4 + TPM2_RESPONSE_AUTH_SIZE;
// Header, TPM2B_DIGEST.
constexpr UINT32 TPM2_GET_RANDOM_RESPONSE_CAPACITY = TPM2_HEADER_SIZE + 2 + MAX_DIGEST_BUFFER;
static_assert(TPM2_NV_READ_RESPONSE_CAPACITY == 1173, "NV read output capacity");
static_assert(TPM2_AUTH_RESPONSE_CAPACITY == 147, "output capacity of commands without response parameters");
static_assert(TPM2_GET_RANDOM_RESPONSE_CAPACITY == 76, "GetRandom output capacity");

// A command or response buffer local to one operation, wiped when the
// operation returns, whatever the path: commands carry passwords and new
// authorization values, responses carry random bytes that become one. A
// command buffer is not zeroed first: the writer fills it from its start and
// only what it wrote is sent.
template <UINT32 N> class TPM2_LOCAL_BUFFER {
 public:
  TPM2_LOCAL_BUFFER() {}
  ~TPM2_LOCAL_BUFFER() { SecureZeroMem(mBytes, N); }
  TPM2_LOCAL_BUFFER(const TPM2_LOCAL_BUFFER &) = delete;
  TPM2_LOCAL_BUFFER &operator=(const TPM2_LOCAL_BUFFER &) = delete;

  UINT8 *Bytes() { return mBytes; }
  static constexpr UINT32 Capacity() { return N; }

 private:
  UINT8 mBytes[N];
};

// A response buffer starts zeroed: a TPM may deliver fewer bytes than its
// header claims, and what it left out then reads as zeros.
template <UINT32 N> class TPM2_RESPONSE_BUFFER : public TPM2_LOCAL_BUFFER<N> {
 public:
  TPM2_RESPONSE_BUFFER() { ZeroMem(this->Bytes(), N); }
};

/**
  Starts a command with sessions: the header, AuthHandle, NvIndex for a
  command on an NV index, then authorizationSize and the authorization area
  of Record (the empty password session when Record is NULL). A record that
  cannot be sent fails the command (EFI_INVALID_PARAMETER), as a command
  buffer without room does (EFI_BUFFER_TOO_SMALL), and Tpm2FinishCommand
  reports it.

  @param[in,out] Command      The empty command buffer.
  @param[in]     CommandCode  The command.
  @param[in]     AuthHandle   The authorization handle.
  @param[in]     NvIndex      The second handle, or NULL for a command with
                              AuthHandle only.
  @param[in]     Record       The authorization record, or NULL.
**/
VOID Tpm2BeginAuthorizedCommand(IN OUT ByteWriter *Command, IN TPM_CC CommandCode, IN TPM_HANDLE AuthHandle,
                                IN CONST TPM_HANDLE *NvIndex OPTIONAL, IN CONST TPMS_AUTH_COMMAND *Record OPTIONAL);

/**
  Sends a finished command through the TCG2 protocol.

  @param[in]  Protocol  The TCG2 protocol.
  @param[in]  Command   The finished command.
  @param[out] Response  The response buffer.
  @param[in]  Capacity  The output capacity fixed for the command.

  @retval EFI_SUCCESS  The protocol delivered a response.
  @retval other        The status of SubmitCommand, unchanged.
**/
EFI_STATUS Tpm2SubmitCommand(IN EFI_TCG2_PROTOCOL *Protocol, IN CONST ByteWriter &Command, OUT UINT8 *Response,
                             IN UINT32 Capacity);

/**
  Finishes a command, sends it and reads its response header: the exchange
  the commands with sessions share. A nonzero response code is logged at
  error level with ErrorFormat, whose one conversion takes the code;
  translating it is the caller's.

  @param[in]     Protocol     The TCG2 protocol.
  @param[in,out] Command      The marshalled command.
  @param[out]    Response     The response buffer.
  @param[in]     Capacity     The output capacity fixed for the command.
  @param[in]     ErrorFormat  The command's response-code log line, or NULL
                              for a command that logs its code itself.
  @param[out]    Header       The response header, on success.

  @retval EFI_SUCCESS       Header is filled in; its code may be nonzero.
  @retval EFI_DEVICE_ERROR  The response is shorter than its header.
  @retval other             The status of Tpm2FinishCommand or of
                            SubmitCommand, unchanged.
**/
EFI_STATUS Tpm2Exchange(IN EFI_TCG2_PROTOCOL *Protocol, IN OUT ByteWriter *Command, OUT UINT8 *Response,
                        IN UINT32 Capacity, IN CONST CHAR8 *ErrorFormat OPTIONAL, OUT TPM2_RESPONSE_HEADER *Header);

/**
  Finishes, sends and answers a command whose response carries no
  parameters: Tpm2Exchange into a local response buffer of
  TPM2_AUTH_RESPONSE_CAPACITY bytes, then the translation of the response
  code.

  @param[in]     Protocol     The TCG2 protocol.
  @param[in,out] Command      The marshalled command.
  @param[in]     ErrorFormat  The command's response-code log line.
  @param[in]     Translate    The command's translation of response codes.

  @return  The translation of the response code, or the status of
           Tpm2Exchange when it fails.
**/
EFI_STATUS Tpm2SendCommand(IN EFI_TCG2_PROTOCOL *Protocol, IN OUT ByteWriter *Command, IN CONST CHAR8 *ErrorFormat,
                           IN TPM2_RESPONSE_CODE_STATUS Translate);
