// The names "%r" prints for status codes, as UEFI firmware prints them.
#include "Library/PrintLib.h"

namespace {

// One packed string, no pointers: each entry is a code byte (the status's
// number, with 0x80 added for an error) followed by the name and its NUL. A
// table of {status, pointer} pairs took 16 bytes and a relocation per name.
constexpr CHAR8 mStatusNames[] =
    "\x00" "Success\0"
    "\x01" "Warning Unknown Glyph\0"
    "\x02" "Warning Delete Failure\0"
    "\x03" "Warning Write Failure\0"
    "\x04" "Warning Buffer Too Small\0"
    "\x05" "Warning Stale Data\0"
    "\x81" "Load Error\0"
    "\x82" "Invalid Parameter\0"
    "\x83" "Unsupported\0"
    "\x84" "Bad Buffer Size\0"
    "\x85" "Buffer Too Small\0"
    "\x86" "Not Ready\0"
    "\x87" "Device Error\0"
    "\x88" "Write Protected\0"
    "\x89" "Out of Resources\0"
    "\x8A" "Volume Corrupt\0"
    "\x8B" "Volume Full\0"
    "\x8C" "No Media\0"
    "\x8D" "Media changed\0"
    "\x8E" "Not Found\0"
    "\x8F" "Access Denied\0"
    "\x90" "No Response\0"
    "\x91" "No mapping\0"
    "\x92" "Time out\0"
    "\x93" "Not started\0"
    "\x94" "Already started\0"
    "\x95" "Aborted\0"
    "\x96" "ICMP Error\0"
    "\x97" "TFTP Error\0"
    "\x98" "Protocol Error\0"
    "\x99" "Incompatible Version\0"
    "\x9A" "Security Violation\0"
    "\x9B" "CRC Error\0"
    "\x9C" "End of Media\0"
    "\x9F" "End of File\0"
    "\xA0" "Invalid Language\0"
    "\xA1" "Compromised Data";

static_assert(EFI_COMPROMISED_DATA == EncodeError(0xA1 - 0x80) && EFI_END_OF_FILE == EncodeError(0x9F - 0x80),
              "code bytes follow the status numbers");

}  // namespace

/**
  Looks up the name of a status code.

  @param[in] Status  The status code.

  @return The name, or NULL for a code without one (the formatter then prints
          the code as 16 hex digits).
**/
CONST CHAR8 *EfiStatusName(IN EFI_STATUS Status) {
  UINTN Number = Status & ~MAX_BIT;
  if (Number >= 0x80) {
    return NULL;
  }
  UINT8 Code = (UINT8)(Number | ((Status & MAX_BIT) != 0 ? 0x80 : 0));
  // The literal's own NUL ends the last name.
  for (CONST CHAR8 *Entry = mStatusNames; Entry < mStatusNames + sizeof(mStatusNames); Entry++) {
    CONST CHAR8 *Name = Entry + 1;
    if ((UINT8)*Entry == Code) {
      return Name;
    }
    for (Entry = Name; *Entry != '\0'; Entry++) {
    }
  }
  return NULL;
}
