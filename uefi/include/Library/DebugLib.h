// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug print with a level mask, and the assertion report.
//
// Each DebugPrint call formats one message (at most MAX_DEBUG_MESSAGE_LENGTH
// characters) and hands it, with its level, to the platform's debug-print
// service: in firmware a debug status code through the platform's status
// code protocol (Library/StatusCodeDebugLib.h), on the host the emulator's
// log.
#pragma once
#include "Uefi/UefiBaseType.h"

constexpr UINTN DEBUG_INIT = 0x00000001;
constexpr UINTN DEBUG_WARN = 0x00000002;
constexpr UINTN DEBUG_INFO = 0x00000040;
constexpr UINTN DEBUG_VERBOSE = 0x00400000;
constexpr UINTN DEBUG_ERROR = 0x80000000;

// Levels that reach the debug-print service.
constexpr UINTN DEBUG_PRINT_LEVEL_MASK = DEBUG_INFO | DEBUG_ERROR | DEBUG_WARN | DEBUG_INIT;
constexpr UINTN MAX_DEBUG_MESSAGE_LENGTH = 0x100;

VOID DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...);
VOID DebugAssert(IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);

// The platform's debug-print service: one formatted message with its level.
VOID PlatformDebugWrite(IN UINTN ErrorLevel, IN CONST CHAR8 *Message, IN UINTN Length);

#if defined(CORVANE_EDK2)
// EDK II build: the platform's DebugLib decides, through the C seam of
// CorvanePkg (Library/CorvaneEdk2PlatformLib.h). The macros follow MdePkg's
// DebugLib.h: MDEPKG_NDEBUG (the platform's RELEASE flags) compiles every
// print and assertion out; otherwise PcdDebugPropertyMask and the level mask
// of the platform's DebugLib decide at run time, and a failed assertion does
// what the platform's assertions do. The message is formatted here with the
// project's own conversions, then handed over whole.
#include "Library/CorvaneEdk2PlatformLib.h"
#include "Library/PrintLib.h"

/**
  Formats one message and hands it to the platform's DebugLib.

  @param[in] ErrorLevel  Level bits of the message.
  @param[in] Format      Format string.
  @param[in] ...         The arguments.
**/
inline VOID CorvaneEdk2DebugFormat(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...) {
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  CorvaneEdk2DebugPrint(ErrorLevel, Buffer);
}

#define CORVANE_EDK2_DEBUG_PRINT(ErrorLevel, ...)             \
  do {                                                        \
    if (CorvaneEdk2DebugPrintLevelEnabled(ErrorLevel)) {      \
      CorvaneEdk2DebugFormat(ErrorLevel, __VA_ARGS__);        \
    }                                                         \
  } while (FALSE)

// The file name without the directories, so an image does not depend on
// where the checkout lies.
#if defined(__FILE_NAME__)
#define CORVANE_EDK2_ASSERT_FILE __FILE_NAME__
#else
#define CORVANE_EDK2_ASSERT_FILE __FILE__
#endif

#endif

// RELEASE images (MDEPKG_NDEBUG, as EDK II's RELEASE builds define it), both
// routes: no print and no assertion is compiled in, their texts included.
// The expressions stay in view of the compiler as dead code, as MdePkg keeps
// them, so a value that is only printed is still used, and nothing of it is
// evaluated.
#if defined(MDEPKG_NDEBUG)
#if defined(CORVANE_EDK2)
#define CORVANE_DEAD_DEBUG_PRINT CORVANE_EDK2_DEBUG_PRINT
#else
#define CORVANE_DEAD_DEBUG_PRINT DebugPrint
#endif
#define DEBUG(Expression)                  \
  do {                                     \
    if (FALSE) {                           \
      CORVANE_DEAD_DEBUG_PRINT Expression; \
    }                                      \
  } while (FALSE)
#define ASSERT(Expression)   \
  do {                       \
    if (FALSE) {             \
      (VOID)(Expression);    \
    }                        \
  } while (FALSE)
#define ASSERT_EFI_ERROR(StatusParameter) \
  do {                                    \
    if (FALSE) {                          \
      (VOID)(StatusParameter);            \
    }                                     \
  } while (FALSE)
#elif defined(CORVANE_EDK2)
#define DEBUG(Expression)                    \
  do {                                       \
    if (CorvaneEdk2DebugPrintEnabled()) {    \
      CORVANE_EDK2_DEBUG_PRINT Expression;   \
    }                                        \
  } while (FALSE)

#define ASSERT(Expression)                                                             \
  do {                                                                                 \
    if (CorvaneEdk2DebugAssertEnabled()) {                                             \
      if (!(Expression)) {                                                             \
        CorvaneEdk2DebugAssert(CORVANE_EDK2_ASSERT_FILE, __LINE__, #Expression);       \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (CorvaneEdk2DebugAssertEnabled()) {                                             \
      if (EFI_ERROR(StatusParameter)) {                                                \
        DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));   \
        CorvaneEdk2DebugAssert(CORVANE_EDK2_ASSERT_FILE, __LINE__,                     \
                               "!EFI_ERROR (" #StatusParameter ")");                   \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)
#else
#define DEBUG(Expression) DebugPrint Expression

#define ASSERT(Expression)                              \
  do {                                                  \
    if (!(Expression)) {                                \
      DebugAssert(__FILE__, __LINE__, #Expression);     \
    }                                                   \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                            \
  do {                                                                               \
    if (EFI_ERROR(StatusParameter)) {                                                \
      DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));   \
      ASSERT(!EFI_ERROR (StatusParameter));                                          \
    }                                                                                \
  } while (FALSE)

#endif
