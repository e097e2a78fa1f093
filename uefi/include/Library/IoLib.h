// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor I/O: port input and output. In an EDK II build the platform's
// IoLib (Library/LibraryClass.h).
#pragma once
#include "Library/LibraryClass.h"
#include "Uefi/UefiBaseType.h"

CORVANE_LIBRARY_CLASS_BEGIN
UINT8 CORVANE_LIBRARY_CLASS_API IoWrite8(IN UINTN Port, IN UINT8 Value);
UINT8 CORVANE_LIBRARY_CLASS_API IoRead8(IN UINTN Port);
CORVANE_LIBRARY_CLASS_END
