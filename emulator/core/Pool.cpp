// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool memory with accounting. Each block is its own malloc, neither filled
// nor padded, so AddressSanitizer and valgrind see overruns and reads of
// uninitialised pool exactly as they happen.
#include "PlatformImpl.h"

#include <cstdio>
#include <cstdlib>

namespace emu {

namespace {

bool ValidPoolType(EFI_MEMORY_TYPE Type) {
  if (Type == EfiConventionalMemory || Type == EfiPersistentMemory) return false;
  // OEM (0x70000000..) and OS (0x80000000..) ranges are allowed as firmware allows them.
  return Type < EfiMaxMemoryType || static_cast<UINT32>(Type) >= 0x70000000u;
}

std::string Describe(const Platform::Impl &I, const char *What, const void *Address, const PoolBlock *Block) {
  char Text[256];
  if (Block != nullptr) {
    std::snprintf(Text, sizeof Text, "%s %p by %s: block #%llu of %zu bytes from %s was already freed", What, Address,
                  I.ImageNames[I.CurrentImage].c_str(), static_cast<unsigned long long>(Block->Sequence),
                  Block->Size, I.ImageNames[Block->Owner].c_str());
  } else {
    std::snprintf(Text, sizeof Text, "%s %p by %s: not a pool block", What, Address,
                  I.ImageNames[I.CurrentImage].c_str());
  }
  return Text;
}

}  // namespace

EFI_STATUS Platform::Impl::Allocate(EFI_MEMORY_TYPE Type, size_t Size, void **Buffer) {
  if (Size > PoolLimit || PoolBytes > PoolLimit - Size) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = std::malloc(Size);
  if (Block == nullptr && Size == 0) Block = std::malloc(1);
  if (Block == nullptr) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  Freed.erase(Block);
  Blocks[Block] = {Size, Type, CurrentImage, NextPoolSequence++};
  PoolBytes += Size;
  if (PoolBytes > PeakPoolBytes) PeakPoolBytes = PoolBytes;
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS Platform::Impl::Free(void *Buffer) {
  auto It = Blocks.find(Buffer);
  if (It == Blocks.end()) {
    auto Old = Freed.find(Buffer);
    if (Old != Freed.end()) {
      PoolErrors.push_back(Describe(*this, "double FreePool", Buffer, &Old->second));
    } else {
      PoolErrors.push_back(Describe(*this, "FreePool", Buffer, nullptr));
    }
    return EFI_INVALID_PARAMETER;
  }
  PoolBytes -= It->second.Size;
  Freed[Buffer] = It->second;
  Blocks.erase(It);
  std::free(Buffer);
  return EFI_SUCCESS;
}

void Platform::Impl::ReleaseAllPool() {
  for (auto &[Address, Block] : Blocks) std::free(Address);
  Blocks.clear();
  Freed.clear();
  PoolBytes = 0;
}

namespace {

/**
  Allocates pool memory.

  @retval EFI_SUCCESS            *Buffer is the new block.
  @retval EFI_OUT_OF_RESOURCES   Over the pool limit or no memory (*Buffer NULL).
  @retval EFI_INVALID_PARAMETER  NULL Buffer or a pool type that cannot be allocated.
**/
EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcAllocatePool, &Status)) {
    if (Buffer != nullptr) *Buffer = nullptr;
    return Status;
  }
  if (Buffer == nullptr || !ValidPoolType(PoolType)) return EFI_INVALID_PARAMETER;
  return I.Allocate(PoolType, Size, Buffer);
}

/**
  Frees a pool block.

  @retval EFI_SUCCESS            Freed.
  @retval EFI_INVALID_PARAMETER  Not a live pool block (recorded in PoolErrors()).
**/
EFI_STATUS EFIAPI BsFreePool(VOID *Buffer) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcFreePool, &Status)) return Status;
  return I.Free(Buffer);
}

/** Page allocation is not provided; drivers use pool. @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI BsAllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcAllocatePages, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always (no pages are handed out). */
EFI_STATUS EFIAPI BsFreePages(EFI_PHYSICAL_ADDRESS, UINTN) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcFreePages, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always (the host has no physical memory map). */
EFI_STATUS EFIAPI BsGetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcGetMemoryMap, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

}  // namespace

void FillPoolServices(EFI_BOOT_SERVICES &Bs) {
  Bs.AllocatePool = BsAllocatePool;
  Bs.FreePool = BsFreePool;
  Bs.AllocatePages = BsAllocatePages;
  Bs.FreePages = BsFreePages;
  Bs.GetMemoryMap = BsGetMemoryMap;
}

std::vector<Allocation> Platform::LiveAllocations() const {
  std::vector<Allocation> Out;
  Out.reserve(mImpl->Blocks.size());
  for (const auto &[Address, Block] : mImpl->Blocks) {
    Out.push_back({Address, Block.Size, Block.Type, mImpl->ImageNames[Block.Owner], Block.Sequence});
  }
  std::sort(Out.begin(), Out.end(), [](const Allocation &A, const Allocation &B) { return A.Sequence < B.Sequence; });
  return Out;
}

const std::vector<std::string> &Platform::PoolErrors() const { return mImpl->PoolErrors; }
size_t Platform::PoolBytesInUse() const { return mImpl->PoolBytes; }
size_t Platform::PeakPoolBytes() const { return mImpl->PeakPoolBytes; }
void Platform::SetPoolLimit(size_t Bytes) { mImpl->PoolLimit = Bytes; }

}  // namespace emu
