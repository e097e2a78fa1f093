// The lines the test-only check driver prints on the debug console. The boot
// test parses them, so the driver and the test both take them from here; the
// header needs nothing but the C++ language.
#pragma once

#define QEMU_CHECK_TAG "[QEMU_CHECK] "

// First line, printed on entry: the driver was dispatched.
constexpr const char kCheckStartLine[] = QEMU_CHECK_TAG "dispatched\n";

// One line per image loaded from a firmware volume, in load order: the GUID
// of the FFS file it came from (its FvFile device-path node).
constexpr const char kCheckLoadedImageFormat[] =
    QEMU_CHECK_TAG "loaded-image file=%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\n";
constexpr const char kCheckLoadedImagesFailedFormat[] = QEMU_CHECK_TAG "loaded images unavailable: %r\n";

// The public area of one NV index (TPM2_NV_ReadPublic needs no authorization).
constexpr const char kCheckNvPublicFormat[] =
    QEMU_CHECK_TAG "nv-public index=0x%08x rc=0x%08x size=%d attributes=0x%08x\n";

// A TPM2_NV_Read under TPM_RH_PLATFORM with the empty password: rc 0 while
// the platform authorization is still empty, 0x9A2 (TPM_RC_BAD_AUTH) once
// someone changed it. data is the first bytes read, in hex.
constexpr const char kCheckNvReadFormat[] =
    QEMU_CHECK_TAG "nv-read index=0x%08x auth=platform password=empty rc=0x%08x bytes=%d data=%a\n";

// The TCG2 protocol was not there, or the TPM did not answer.
constexpr const char kCheckTpmFailedFormat[] = QEMU_CHECK_TAG "tpm unavailable: %r\n";

// Last lines: the shutdown, now or once the reset service is installed.
constexpr const char kCheckPowerOffLine[] = QEMU_CHECK_TAG "power off\n";
constexpr const char kCheckPowerOffLaterLine[] = QEMU_CHECK_TAG "power off when the reset service arrives\n";
constexpr const char kCheckResetReturnedFormat[] = QEMU_CHECK_TAG "ResetSystem returned: %r\n";

// The NV indices the metric-check driver uses, probed in this order.
constexpr unsigned kCheckNvIndices[] = {0x01800107u, 0x01800110u, 0x01800108u};
// How many leading bytes of each index the read shows.
constexpr unsigned kCheckNvReadBytes = 32;
