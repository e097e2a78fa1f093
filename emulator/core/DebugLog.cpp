// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug-print service of the host flavour: every line a driver prints,
// with its level and the image that printed it.
#include "PlatformImpl.h"

#include <cstdio>

namespace emu {

void Platform::DebugWrite(UINTN Level, const char *Message, size_t Length) {
  Impl &I = *mImpl;
  I.Log.push_back({Level, std::string(Message, Length), I.ImageNames[I.CurrentImage]});
  if (I.EchoLog) {
    std::fprintf(stderr, "[%s %08llx] %.*s", I.ImageNames[I.CurrentImage].c_str(),
                 static_cast<unsigned long long>(Level), static_cast<int>(Length), Message);
  }
}

const std::vector<LogLine> &Platform::Log() const { return mImpl->Log; }

std::string Platform::LogText() const {
  std::string Text;
  for (const auto &Line : mImpl->Log) Text += Line.Text;
  return Text;
}

std::vector<LogLine> Platform::ConsoleLines() const {
  std::vector<LogLine> Lines;
  LogLine Pending{0, {}, {}};
  bool Open = false;  // a line has started and not yet ended
  auto End = [&] {
    while (!Pending.Text.empty() && Pending.Text.back() == '\r') Pending.Text.pop_back();
    if (Open && !Pending.Text.empty()) Lines.push_back(Pending);
    Pending = LogLine{0, {}, {}};
    Open = false;
  };
  for (const LogLine &Print : mImpl->Log) {
    if (Open && Print.Image != Pending.Image) End();
    for (char C : Print.Text) {
      if (!Open) {
        Pending.Image = Print.Image;
        Open = true;
      }
      // Every print that adds to the line adds its level, the one that only
      // ends it included: an error printed after a digest is still an error.
      Pending.Level |= Print.Level;
      if (C == '\n') {
        End();
      } else {
        Pending.Text += C;
      }
    }
  }
  End();
  return Lines;
}

void Platform::ClearLog() { mImpl->Log.clear(); }

}  // namespace emu
