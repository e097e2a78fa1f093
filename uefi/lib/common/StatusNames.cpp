// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names "%r" prints for status codes, as UEFI firmware prints them.
#include "Library/PrintLib.h"

namespace {

// The names in the order of their status numbers, each ended by its NUL; an
// empty name is a number without one. Packed strings hold no pointers: a
// table of {status, pointer} pairs took 16 bytes and a relocation per name.
constexpr CHAR8 mWarningNames[] =
    "Success\0"
    "Warning Unknown Glyph\0"
    "Warning Delete Failure\0"
    "Warning Write Failure\0"
    "Warning Buffer Too Small\0"
    "Warning Stale Data";

constexpr CHAR8 mErrorNames[] =
    "\0"
    "Load Error\0"
    "Invalid Parameter\0"
    "Unsupported\0"
    "Bad Buffer Size\0"
    "Buffer Too Small\0"
    "Not Ready\0"
    "Device Error\0"
    "Write Protected\0"
    "Out of Resources\0"
    "Volume Corrupt\0"
    "Volume Full\0"
    "No Media\0"
    "Media changed\0"
    "Not Found\0"
    "Access Denied\0"
    "No Response\0"
    "No mapping\0"
    "Time out\0"
    "Not started\0"
    "Already started\0"
    "Aborted\0"
    "ICMP Error\0"
    "TFTP Error\0"
    "Protocol Error\0"
    "Incompatible Version\0"
    "Security Violation\0"
    "CRC Error\0"
    "End of Media\0"
    "\0"
    "\0"
    "End of File\0"
    "Invalid Language\0"
    "Compromised Data";

/**
  Counts the names of a list.

  @param[in] List  Names, each ended by its NUL.
  @param[in] Size  Size of the list with its last NUL.

  @return The number of names.
**/
constexpr UINTN CountNames(CONST CHAR8 *List, UINTN Size) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Count += List[Index] == '\0' ? 1 : 0;
  }
  return Count;
}

static_assert(CountNames(mWarningNames, sizeof(mWarningNames)) == EFI_WARN_STALE_DATA + 1 &&
                  CountNames(mErrorNames, sizeof(mErrorNames)) == (EFI_COMPROMISED_DATA & ~MAX_BIT) + 1,
              "one name for each number up to the last");

}  // namespace

/**
  Looks up the name of a status code.

  @param[in] Status  The status code.

  @return The name, or NULL for a code without one (the formatter then prints
          the code as 16 hex digits).
**/
CONST CHAR8 *EfiStatusName(IN EFI_STATUS Status) {
  BOOLEAN Error = (Status & MAX_BIT) != 0;
  CONST CHAR8 *Name = Error ? mErrorNames : mWarningNames;
  UINTN Number = Status & ~MAX_BIT;
  if (Number > (Error ? EFI_COMPROMISED_DATA & ~MAX_BIT : EFI_WARN_STALE_DATA)) {
    return NULL;
  }
  for (; Number > 0; Number--) {
    while (*Name++ != '\0') {
    }
  }
  return *Name != '\0' ? Name : NULL;
}
