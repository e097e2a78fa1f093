// Processor I/O of the emulated platform: port writes, kept in order, and
// the RDRAND source.
#include "PlatformImpl.h"

namespace emu {

void Platform::IoWrite8(uint16_t Port, uint8_t Value) { mImpl->PortWrites.emplace_back(Port, Value); }

const std::vector<std::pair<uint16_t, uint8_t>> &Platform::PortWrites() const { return mImpl->PortWrites; }

void Platform::SetRdRandSource(std::function<bool(uint32_t *)> Source) { mImpl->RdRandSource = std::move(Source); }

bool Platform::RdRand32(uint32_t *Value) {
  Impl &I = *mImpl;
  if (I.RdRandSource) return I.RdRandSource(Value);
  // Default: a deterministic generator (SplitMix64) that always delivers, so
  // runs repeat exactly.
  uint64_t Z = (I.RdRandState += 0x9E3779B97F4A7C15ULL);
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
  *Value = static_cast<uint32_t>((Z ^ (Z >> 31)) >> 16);
  return true;
}

}  // namespace emu
