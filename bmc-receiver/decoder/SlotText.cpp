// SPDX-License-Identifier: BSD-2-Clause-Patent
// "S%d %a Mismatch|Added|Lost" read back: slot, serial and kind of change.
#include "bmc-report/SlotText.h"

#include <cstring>

namespace bmcreport {

namespace {

struct ChangeWord {
  const char *Word;
  SlotChange Change;
};
constexpr ChangeWord kChangeWords[] = {
    {"Mismatch", SlotChange::Replaced}, {"Added", SlotChange::Added}, {"Lost", SlotChange::Lost}};
// The host formats the text into 32 bytes: at most 31 characters and a NUL.
constexpr size_t kCutLength = kTextSize - 1;
constexpr size_t kSerialMax = 20;

}  // namespace

bool ParseSlotText(const char *Text, size_t TextLength, DecodedReport *Out) {
  if (TextLength < 2 || Text[0] != 'S') return false;
  // The slot: a byte in decimal, no leading zeros.
  size_t At = 1;
  unsigned Slot = 0;
  while (At < TextLength && At <= 4 && Text[At] >= '0' && Text[At] <= '9') {
    Slot = Slot * 10 + static_cast<unsigned>(Text[At] - '0');
    At++;
  }
  const size_t Digits = At - 1;
  if (Digits == 0 || Digits > 3 || Slot > 255 || (Digits > 1 && Text[1] == '0')) return false;
  if (At >= TextLength || Text[At] != ' ') return false;
  // The serial runs to the last blank, which is followed by the change word
  // (a serial may hold blanks of its own).
  size_t LastBlank = TextLength - 1;
  while (Text[LastBlank] != ' ') LastBlank--;
  if (LastBlank == At) {
    // "S0 Lost": a text with one blank has no serial field at all.
    return false;
  }
  const size_t SerialLength = LastBlank - At - 1;
  const size_t WordLength = TextLength - LastBlank - 1;
  if (SerialLength > kSerialMax || WordLength == 0) return false;
  const char *Word = Text + LastBlank + 1;
  for (const ChangeWord &Known : kChangeWords) {
    const size_t KnownLength = std::strlen(Known.Word);
    const bool Whole = WordLength == KnownLength && std::memcmp(Word, Known.Word, KnownLength) == 0;
    const bool Cut = TextLength == kCutLength && WordLength < KnownLength && std::memcmp(Word, Known.Word, WordLength) == 0;
    if (Whole || Cut) {
      Out->Change = Known.Change;
      Out->Slot = static_cast<uint8_t>(Slot);
      std::memcpy(Out->Serial, Text + At + 1, SerialLength);
      Out->Serial[SerialLength] = 0;
      std::memcpy(Out->ChangeWord, Word, WordLength);
      Out->ChangeWord[WordLength] = 0;
      Out->ChangeCut = Cut;
      return true;
    }
  }
  return false;
}

}  // namespace bmcreport
