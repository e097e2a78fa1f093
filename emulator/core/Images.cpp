// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driver images: loading a driver module, calling its entry point on an image
// handle, the current image, and unloading every module at the end.
#include "PlatformImpl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace emu {

namespace {

constexpr UINT32 kLoadedImageRevision = 0x1000;

// A private copy of a module file, so a module already resident in this
// process (loaded by this platform, or kept by the loader) gets a second,
// fresh set of globals as a second load of a PE image would.
std::string PrivateCopy(const std::string &Path, std::string *Error) {
  const char *Dir = std::getenv("TMPDIR");
  std::string Template = std::string(Dir != nullptr && Dir[0] != '\0' ? Dir : "/tmp") + "/emu-module-XXXXXX.so";
  std::vector<char> Name(Template.begin(), Template.end());
  Name.push_back('\0');
  int Fd = mkstemps(Name.data(), 3);
  if (Fd < 0) {
    *Error = "cannot create a copy of " + Path;
    return {};
  }
  close(Fd);
  std::ifstream In(Path, std::ios::binary);
  std::ofstream Out(Name.data(), std::ios::binary | std::ios::trunc);
  Out << In.rdbuf();
  if (!In || !Out) {
    unlink(Name.data());
    *Error = "cannot copy " + Path;
    return {};
  }
  return Name.data();
}

}  // namespace

EFI_STATUS Platform::Impl::CallEntry(EFI_IMAGE_ENTRY_POINT Entry, const std::string &Name, void *Module,
                                     const std::string &Path) {
  Images.emplace_back();
  ImageRecord &Image = Images.back();
  Image.Name = Name;
  Image.Module = Module;
  Image.Path = Path;
  Image.LoadedImage.Revision = kLoadedImageRevision;
  Image.LoadedImage.SystemTable = &SystemTable;
  Image.LoadedImage.ImageCodeType = EfiBootServicesCode;
  Image.LoadedImage.ImageDataType = EfiBootServicesData;
  EFI_HANDLE Handle = nullptr;
  Install(&Handle, gEmuLoadedImageProtocolGuid, &Image.LoadedImage);
  Image.Handle = Handle;

  char Text[160];
  if (Tpl != TPL_APPLICATION) {
    std::snprintf(Text, sizeof Text, "%s started at TPL %llu", Name.c_str(), static_cast<unsigned long long>(Tpl));
    TplErrors.push_back(Text);
  }
  EFI_TPL SavedTpl = Tpl;
  uint32_t SavedImage = CurrentImage;
  EFI_HANDLE SavedHandle = CurrentImageHandle;
  Tpl = TPL_APPLICATION;
  CurrentImage = InternImage(Name);
  CurrentImageHandle = Handle;
  EFI_STATUS Status = Entry(Handle, &SystemTable);
  if (Tpl != TPL_APPLICATION) {
    std::snprintf(Text, sizeof Text, "%s returned at TPL %llu", Name.c_str(), static_cast<unsigned long long>(Tpl));
    TplErrors.push_back(Text);
    DispatchAbove(TPL_APPLICATION);
  }
  CurrentImage = SavedImage;
  CurrentImageHandle = SavedHandle;
  Tpl = SavedTpl;
  return Status;
}

void Platform::Impl::UnloadModules() {
  // An image that failed its entry stays loaded too: firmware would unload
  // it, but anything it left installed would then point into freed code.
  for (auto It = Images.rbegin(); It != Images.rend(); ++It) {
    if (It->Module != nullptr) dlclose(It->Module);
    It->Module = nullptr;
  }
  Images.clear();
}

EFI_STATUS Platform::LoadDriver(const std::string &ModulePath, const std::string &EntrySymbol,
                                const std::string &ImageName) {
  Impl &I = *mImpl;
  I.LastLoadError.clear();
  std::string LoadPath = ModulePath;
  bool Copy = false;
  if (void *Resident = dlopen(ModulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    dlclose(Resident);
    LoadPath = PrivateCopy(ModulePath, &I.LastLoadError);
    if (LoadPath.empty()) return EFI_LOAD_ERROR;
    Copy = true;
  }
  void *Module = dlopen(LoadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Copy) unlink(LoadPath.c_str());
  if (Module == nullptr) {
    const char *Why = dlerror();
    I.LastLoadError = Why != nullptr ? Why : ("cannot load " + ModulePath);
    std::fprintf(stderr, "emu::Platform::LoadDriver: %s\n", I.LastLoadError.c_str());
    return EFI_LOAD_ERROR;
  }
  auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Module, EntrySymbol.c_str()));
  if (Entry == nullptr) {
    I.LastLoadError = ModulePath + " has no entry point " + EntrySymbol;
    std::fprintf(stderr, "emu::Platform::LoadDriver: %s\n", I.LastLoadError.c_str());
    dlclose(Module);
    return EFI_LOAD_ERROR;
  }
  return I.CallEntry(Entry, ImageName, Module, ModulePath);
}

EFI_STATUS Platform::StartDriver(EFI_IMAGE_ENTRY_POINT Entry, const std::string &ImageName) {
  return mImpl->CallEntry(Entry, ImageName, nullptr, {});
}

void Platform::RunAs(const std::string &Name, const std::function<void()> &Fn) {
  Impl &I = *mImpl;
  struct Restore {
    Impl &I;
    uint32_t Image;
    EFI_HANDLE Handle;
    ~Restore() {
      I.CurrentImage = Image;
      I.CurrentImageHandle = Handle;
    }
  } Saved{I, I.CurrentImage, I.CurrentImageHandle};
  I.CurrentImage = I.InternImage(Name);
  I.CurrentImageHandle = ImageHandle(Name);
  Fn();
}

const std::string &Platform::CurrentImage() const { return mImpl->ImageNames[mImpl->CurrentImage]; }

EFI_HANDLE Platform::ImageHandle(const std::string &Name) const {
  for (auto It = mImpl->Images.rbegin(); It != mImpl->Images.rend(); ++It) {
    if (It->Name == Name) return It->Handle;
  }
  return nullptr;
}

const std::string &Platform::LastLoadError() const { return mImpl->LastLoadError; }

namespace {

// Drivers are loaded by the platform, never by each other here.

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI BsLoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcLoadImage, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI BsStartImage(EFI_HANDLE, UINTN *, CHAR16 **) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcStartImage, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always (an entry point returns instead). */
EFI_STATUS EFIAPI BsExit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcExit, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always. */
EFI_STATUS EFIAPI BsUnloadImage(EFI_HANDLE) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcUnloadImage, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED Always (boot services never end here). */
EFI_STATUS EFIAPI BsExitBootServices(EFI_HANDLE, UINTN) {
  auto &I = Platform::Impl::Get();
  EFI_STATUS Status;
  if (I.Enter(kSvcExitBootServices, &Status)) return Status;
  return EFI_UNSUPPORTED;
}

}  // namespace

void FillImageServices(EFI_BOOT_SERVICES &Bs) {
  Bs.LoadImage = BsLoadImage;
  Bs.StartImage = BsStartImage;
  Bs.Exit = BsExit;
  Bs.UnloadImage = BsUnloadImage;
  Bs.ExitBootServices = BsExitBootServices;
}

}  // namespace emu
