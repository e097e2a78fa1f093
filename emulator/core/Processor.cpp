// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor I/O of the emulated platform: port writes, kept in order, the
// upper CMOS bank they reach, the port devices tests attach, and the RDRAND
// source.
#include <algorithm>

#include "PlatformImpl.h"

namespace emu {

namespace {
constexpr uint16_t kCmosUpperIndexPort = 0x72;
constexpr uint16_t kCmosUpperDataPort = 0x73;
}  // namespace

void Platform::IoWrite8(uint16_t Port, uint8_t Value) {
  mImpl->PortWrites.emplace_back(Port, Value);
  if (Port == kCmosUpperIndexPort) mImpl->CmosIndex = Value & (kCmosBankSize - 1);
  if (Port == kCmosUpperDataPort) mImpl->CmosBank[mImpl->CmosIndex] = Value;
  if (const Impl::PortDevice *Device = mImpl->DeviceAt(Port)) {
    if (Device->Write) Device->Write(Port, Value);
  }
}

const Platform::Impl::PortDevice *Platform::Impl::DeviceAt(uint16_t Port) const {
  for (const PortDevice &Device : PortDevices) {
    if (Port >= Device.Base && Port - Device.Base < Device.Count) return &Device;
  }
  return nullptr;
}

void Platform::AttachPortDevice(uint16_t Base, uint16_t Count, PortReadHandler Read, PortWriteHandler Write) {
  mImpl->PortDevices.push_back({Base, Count, std::move(Read), std::move(Write)});
}

uint8_t Platform::IoRead8(uint16_t Port) {
  const Impl::PortDevice *Device = mImpl->DeviceAt(Port);
  return Device != nullptr && Device->Read ? Device->Read(Port) : 0xFF;
}

const std::vector<uint8_t> &Platform::CmosBank() const { return mImpl->CmosBank; }

void Platform::SetCmosBank(const std::vector<uint8_t> &Bank) {
  mImpl->CmosBank.assign(kCmosBankSize, 0);
  std::copy(Bank.begin(), Bank.begin() + std::min(Bank.size(), kCmosBankSize), mImpl->CmosBank.begin());
}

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
