#include "ShownText.h"

#include <cstdio>

namespace emuboot {

std::string Shown(const std::string &Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (unsigned char C : Text) {
    if (C >= 0x20 && C < 0x7F && C != '\\') {
      Out += static_cast<char>(C);
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof(Buffer), "\\x%02x", C);
      Out += Buffer;
    }
  }
  return Out;
}

}  // namespace emuboot
