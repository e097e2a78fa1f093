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

void Platform::ClearLog() { mImpl->Log.clear(); }

}  // namespace emu
