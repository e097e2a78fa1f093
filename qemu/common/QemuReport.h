// SPDX-License-Identifier: BSD-2-Clause-Patent
// The lines the test-only drivers print on the debug console. The boot test
// parses them, so the drivers and the test all take them from here; the
// header needs nothing but the C++ language.
//
// Three drivers print them: the console driver, dispatched first, and the
// platform driver, which make up the test platform and share its tag, and
// the check driver, dispatched after the drivers under test. Each line
// starts with its driver's tag.
#pragma once

#define QEMU_PLATFORM_TAG "[QEMU_PLATFORM] "
#define QEMU_CHECK_TAG "[QEMU_CHECK] "

// A GUID as the firmware prints it (lower-case hex), and its arguments.
#define QEMU_GUID_FORMAT "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
#define QEMU_GUID_ARGS(G)                                                                                        \
  (G).Data1, (G).Data2, (G).Data3, (G).Data4[0], (G).Data4[1], (G).Data4[2], (G).Data4[3], (G).Data4[4], (G).Data4[5], \
      (G).Data4[6], (G).Data4[7]

// --- Console driver ----------------------------------------------------------
// Dispatched first (dependency TRUE, ahead of Dravik in the volume): the
// status-code handler that puts the drivers' lines on the debug console, and
// the load watch.
constexpr const char kConsoleStartLine[] = QEMU_PLATFORM_TAG "console dispatched\n";

// --- Platform driver ---------------------------------------------------------
constexpr const char kPlatformStartLine[] = QEMU_PLATFORM_TAG "dispatched\n";
// The PCD protocol now answers the run's gate token with the open value.
constexpr const char kPlatformPcdGateFormat[] = QEMU_PLATFORM_TAG "pcd token=%d value=%d\n";
constexpr const char kPlatformProtocolFormat[] = QEMU_PLATFORM_TAG "installed %a: %r\n";
// TpmPolicyProtocol's randomization switch (byte 16) as installed.
constexpr const char kPlatformPhRandomizationFormat[] = QEMU_PLATFORM_TAG "ph-randomization=%d\n";
// One line per image the core loads after the console driver, printed as it
// is loaded, before its entry runs: the FFS file it came from. An image whose
// entry fails is unloaded again, so this is the record that survives it.
constexpr const char kPlatformLoadFormat[] = QEMU_PLATFORM_TAG "load file=" QEMU_GUID_FORMAT "\n";

// Storage connected before the drivers under test: root bridges and status.
constexpr const char kPlatformConnectFormat[] = QEMU_PLATFORM_TAG "connected %d root bridges: %r\n";
// The SAS adapter model's disks, one line each, as read from fw_cfg.
constexpr const char kPlatformSasDiskFormat[] = QEMU_PLATFORM_TAG "sas-disk target=%d slot=%d serial=%a\n";
// Each DCMD request: the target asked for and the slot answered.
constexpr const char kPlatformDcmdFormat[] = QEMU_PLATFORM_TAG "dcmd target=%d slot=%d: %r\n";
// Each IPMI request the BMC stand-in receives, numbered from 1, then its
// bytes in hex lines (the debug console takes at most 255 characters a line).
constexpr const char kPlatformIpmiFormat[] =
    QEMU_PLATFORM_TAG "ipmi request=%a netfn=0x%02x lun=%d cmd=0x%02x size=%d\n";
constexpr const char kPlatformIpmiDataFormat[] = QEMU_PLATFORM_TAG "ipmi-data request=%a offset=%d data=%a\n";
// The same request sent over KCS to the machine's BMC, when it has one: the
// transfer's status, the response length and its first three bytes (NetFn/LUN,
// command, completion code).
constexpr const char kPlatformKcsFormat[] =
    QEMU_PLATFORM_TAG "kcs request=%a status=%r size=%d netfn-lun=0x%02x cmd=0x%02x completion=0x%02x\n";
// What the transport returned to its caller for that request: Success for
// completion code 0, Device Error for any other, the transfer's own status
// when it failed, Not Found on a machine without a BMC.
constexpr const char kPlatformIpmiResultFormat[] = QEMU_PLATFORM_TAG "ipmi-result request=%a status=%r\n";

// --- Check driver ------------------------------------------------------------
constexpr const char kCheckStartLine[] = QEMU_CHECK_TAG "dispatched\n";

// One line per image loaded from a firmware volume, in load order: the GUID
// of the FFS file it came from (its FvFile device-path node).
constexpr const char kCheckLoadedImageFormat[] = QEMU_CHECK_TAG "loaded-image file=" QEMU_GUID_FORMAT "\n";
constexpr const char kCheckLoadedImagesFailedFormat[] = QEMU_CHECK_TAG "loaded images unavailable: %r\n";

// One more pass of Dravik, started by installing its trigger protocol.
constexpr const char kCheckTriggerFormat[] = QEMU_CHECK_TAG "trigger installed: %r\n";

// The measured variables as the firmware holds them: one line each, then
// their data in hex lines.
constexpr const char kCheckVariableFormat[] = QEMU_CHECK_TAG "variable name=%a status=%r size=%d\n";
constexpr const char kCheckVariableDataFormat[] = QEMU_CHECK_TAG "variable-data name=%a offset=%d data=%a\n";

// Dravik's tables: one line per entry of each table (scsi, other).
constexpr const char kCheckDiskFormat[] =
    QEMU_CHECK_TAG "disk table=%a entry=%d location=%lld rotation=0x%04x controller=%d model=%a serial=%a\n";
constexpr const char kCheckDiskTableFormat[] = QEMU_CHECK_TAG "disk table=%a entries=%d\n";
constexpr const char kCheckDisksFailedFormat[] = QEMU_CHECK_TAG "disk information unavailable: %r\n";

// The TCG2 event log in the crypto-agile format, whole, as hex lines.
constexpr const char kCheckEventLogFormat[] = QEMU_CHECK_TAG "eventlog status=%r size=%d truncated=%d\n";
constexpr const char kCheckEventLogDataFormat[] = QEMU_CHECK_TAG "eventlog-data name=%a offset=%d data=%a\n";

// PCR 6 in the SHA-256 bank as the TPM holds it (value "-" on an error rc).
constexpr const char kCheckPcrFormat[] = QEMU_CHECK_TAG "pcr index=%d bank=sha256 rc=0x%08x value=%a\n";

// The shutdown, now or once the reset service is installed.
constexpr const char kCheckPowerOffLine[] = QEMU_CHECK_TAG "power off\n";
constexpr const char kCheckPowerOffLaterLine[] = QEMU_CHECK_TAG "power off when the reset service arrives\n";
constexpr const char kCheckResetReturnedFormat[] = QEMU_CHECK_TAG "ResetSystem returned: %r\n";

// --- TPM probe, printed by both (the first %a is the driver's tag) ---------
// The public area of one NV index (TPM2_NV_ReadPublic needs no authorization).
constexpr const char kProbeNvPublicFormat[] = "%anv-public index=0x%08x rc=0x%08x size=%d attributes=0x%08x\n";
// A TPM2_NV_Read under TPM_RH_PLATFORM with the empty password: rc 0 while
// the platform authorization is still empty, 0x9A2 (TPM_RC_BAD_AUTH) once
// someone changed it. data is the first bytes read, in hex.
constexpr const char kProbeNvReadFormat[] =
    "%anv-read index=0x%08x auth=platform password=empty rc=0x%08x bytes=%d data=%a\n";
// The same read with the 16 CMOS bytes at 0x70..0x7F as the password: rc 0
// once the metric-check driver set the platform authorization to them.
constexpr const char kProbeNvReadCmosFormat[] =
    "%anv-read index=0x%08x auth=platform password=cmos rc=0x%08x bytes=%d data=%a\n";
constexpr unsigned kProbeCmosPasswordSize = 16;
// Nothing answers at the upper CMOS bank's ports (all 16 bytes read 0xFF).
constexpr const char kProbeCmosAbsentFormat[] = "%acmos 0x70-0x7f: no upper bank at ports 0x72/0x73\n";
// The TCG2 protocol was not there, or the TPM did not answer.
constexpr const char kProbeTpmFailedFormat[] = "%atpm unavailable: %r\n";

// The NV indices probed, in this order: the metric-check driver's three, then
// one of the test's own, which no driver under test touches.
constexpr unsigned kProbeNvIndices[] = {0x01800107u, 0x01800110u, 0x01800108u, 0x01800200u};
constexpr unsigned kProbeTestIndex = 0x01800200u;
// How many leading bytes of each index the read shows.
constexpr unsigned kProbeNvReadBytes = 32;
