// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two secrets Corvane handles: the new platform authorization (random
// bytes from the TPM, written to CMOS and sent in HierarchyChangeAuth) and
// a password given to SetTpm2bAuth (with the authorization value derived
// from it). Neither may appear in a log line in any form, and no buffer that
// held one may keep it once the function that used it has returned: neither
// a pool block when it is freed nor the stack the function ran on.
//
// The secrets are known to the test (a TCG2 stand-in answers GetRandom with
// chosen bytes), so memory can be searched for them. The stand-in and the
// test keep their own copies on the heap, away from the stack searched.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../tpm/Tcg2StandIn.h"
#include "Emulator/Platform.h"
#include "Library/UefiLib.h"
#include "ServerFixture.h"
#include "run/PhRandomization.h"
#include "tpm/Tpm2NvObject.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every run of Width consecutive bytes of Secret.
std::vector<Bytes> Windows(const Bytes &Secret, size_t Width) {
  std::vector<Bytes> Out;
  for (size_t I = 0; I + Width <= Secret.size(); ++I) Out.emplace_back(Secret.begin() + I, Secret.begin() + I + Width);
  return Out;
}

bool Contains(const uint8_t *Memory, size_t Size, const Bytes &Needle) {
  if (Needle.empty() || Size < Needle.size()) return false;
  for (size_t I = 0; I + Needle.size() <= Size; ++I) {
    if (std::memcmp(Memory + I, Needle.data(), Needle.size()) == 0) return true;
  }
  return false;
}

// The byte orders a secret takes when it is printed: in order, reversed,
// and as 4-byte or 8-byte words read in either byte order, the words in
// order or reversed.
std::vector<Bytes> PrintedOrders(const Bytes &Secret) {
  std::vector<Bytes> Out = {Secret, Bytes(Secret.rbegin(), Secret.rend())};
  for (size_t Word : {size_t(4), size_t(8)}) {
    Bytes Swapped = Secret;
    for (size_t At = 0; At < Swapped.size(); At += Word) {
      std::reverse(Swapped.begin() + At, Swapped.begin() + std::min(At + Word, Swapped.size()));
    }
    Out.push_back(Swapped);
    // Words in reverse order, each in the byte order it had.
    Bytes Words;
    for (size_t End = Secret.size(); End > 0;) {
      const size_t Start = End >= Word ? End - Word : 0;
      Words.insert(Words.end(), Secret.begin() + Start, Secret.begin() + End);
      End = Start;
    }
    Out.push_back(Words);
  }
  return Out;
}

std::string UpperHex(const Bytes &B) {
  std::string Out;
  char Hex[4];
  for (uint8_t Byte : B) {
    std::snprintf(Hex, sizeof Hex, "%02X", Byte);
    Out += Hex;
  }
  return Out;
}

// A text's hex digits alone, upper case: separators, prefixes and case do
// not hide a number printed in it.
std::string HexDigitsOf(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    if (std::isxdigit(static_cast<unsigned char>(C))) Out += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  return Out;
}

// No run of Width bytes of Secret, in any printed order, shows in a line as
// raw bytes or as hex digits (either case, any separators), nor across lines
// (one byte per line, as the digest logs print).
void ExpectNotLogged(const std::vector<emu::LogLine> &Log, const Bytes &Secret, size_t Width, const char *What) {
  std::string AllDigits;
  for (const emu::LogLine &L : Log) AllDigits += HexDigitsOf(L.Text);
  for (const Bytes &Order : PrintedOrders(Secret)) {
    for (const Bytes &W : Windows(Order, Width)) {
      const std::string Hex = UpperHex(W);
      const std::string Raw(W.begin(), W.end());
      for (const emu::LogLine &L : Log) {
        EXPECT_EQ(std::string::npos, L.Text.find(Raw)) << What << " logged by " << L.Image << ": " << L.Text;
        EXPECT_EQ(std::string::npos, HexDigitsOf(L.Text).find(Hex))
            << What << " logged by " << L.Image << ": " << L.Text;
      }
      EXPECT_EQ(std::string::npos, AllDigits.find(Hex)) << What << " logged across lines as " << Hex;
    }
  }
}

// The stack below this function's frame: where the frames of a function
// the caller called just before have been. Read byte by byte without the
// sanitizer's checks (it is dead stack, on purpose).
constexpr size_t kStackSearched = 16 * 1024;

__attribute__((noinline, no_sanitize("address"))) bool DeadStackHolds(const std::vector<Bytes> &Needles) {
  volatile uint8_t Marker = 0;
  const volatile uint8_t *Top = &Marker;
  static uint8_t Copy[kStackSearched];  // static: copying must not use the stack searched
  for (size_t I = 0; I < kStackSearched; ++I) Copy[I] = Top[-static_cast<ptrdiff_t>(kStackSearched) + I];
  for (const Bytes &N : Needles) {
    if (Contains(Copy, sizeof Copy, N)) return true;
  }
  return false;
}

// Clears the stack the next call will run on, so that a secret found there
// afterwards was put there by that call, not by the test's own set-up.
__attribute__((noinline)) void ScrubDeadStack() {
  volatile uint8_t Area[kStackSearched];
  for (size_t I = 0; I < sizeof Area; ++I) Area[I] = 0;
}

// What the code names (its buffers, contexts, records) is what it can
// clear. Without optimization the compiler also spills temporaries of the
// hash rounds to unnamed stack slots no source can reach, so the stack is
// searched only in optimized builds (the firmware's and the host's own).
#ifdef __OPTIMIZE__
constexpr bool kSearchStack = true;
#else
constexpr bool kSearchStack = false;
#endif

// Inlined: a frame of its own would sit where the driver's frames were.
inline __attribute__((always_inline)) bool SecretLeftOnStack(const std::vector<Bytes> &Needles) {
  return kSearchStack && DeadStackHolds(Needles);
}

// Pool blocks as the driver frees them: FreePool is wrapped so each block is
// searched just before it goes back.
class FreedBlocks {
 public:
  explicit FreedBlocks(emu::Platform &P) : mPlatform(P) {
    sCurrent = this;
    mOriginal = P.SystemTable()->BootServices->FreePool;
    P.SystemTable()->BootServices->FreePool = &Hook;
  }
  ~FreedBlocks() {
    mPlatform.SystemTable()->BootServices->FreePool = mOriginal;
    sCurrent = nullptr;
  }
  void Watch(const std::vector<Bytes> &Needles) { mNeedles = Needles; }
  size_t Freed() const { return mFreed; }
  const std::vector<std::string> &Findings() const { return mFindings; }

 private:
  static EFI_STATUS EFIAPI Hook(VOID *Buffer) {
    FreedBlocks &Self = *sCurrent;
    for (const emu::Allocation &A : Self.mPlatform.LiveAllocations()) {
      if (A.Address != Buffer) continue;
      ++Self.mFreed;
      for (const Bytes &N : Self.mNeedles) {
        if (Contains(static_cast<const uint8_t *>(Buffer), A.Size, N)) {
          Self.mFindings.push_back("a block of " + std::to_string(A.Size) + " bytes freed with a secret in it");
          break;
        }
      }
    }
    return Self.mOriginal(Buffer);
  }

  static FreedBlocks *sCurrent;
  emu::Platform &mPlatform;
  EFI_FREE_POOL mOriginal;
  std::vector<Bytes> mNeedles;
  size_t mFreed = 0;
  std::vector<std::string> mFindings;
};
FreedBlocks *FreedBlocks::sCurrent = nullptr;

class Secrets : public ::testing::Test {
 protected:
  Secrets() : Freed(Board) {
    Board.InstallProtocol(&Tcg2Handle, gEfiTrEEProtocolGuid, Tcg2.Protocol());
    UefiLibConstructor(Tcg2Handle, Board.SystemTable());
  }

  bool LiveBlockHolds(const std::vector<Bytes> &Needles) const {
    for (const emu::Allocation &A : Board.LiveAllocations()) {
      for (const Bytes &N : Needles) {
        if (Contains(static_cast<const uint8_t *>(A.Address), A.Size, N)) return true;
      }
    }
    return false;
  }

  emu::Platform Board;
  tpmtest::Tcg2StandIn Tcg2;
  EFI_HANDLE Tcg2Handle = nullptr;
  FreedBlocks Freed;
};

TEST_F(Secrets, PlatformAuthorizationIsNeverLoggedAndNotLeftInMemory) {
  // The TPM's random bytes, which become the new authorization.
  const Bytes Random = {0xC3, 0x5A, 0x17, 0xE8, 0x2D, 0x94, 0x6B, 0xF1, 0x08, 0xBE,
                        0x73, 0x4F, 0xD2, 0x29, 0x86, 0x1C, 0xA7, 0x5E, 0x3B, 0xF9};
  Tcg2.Response = tpmtest::GetRandomResponse(Random);
  const std::vector<Bytes> Needles = Windows(Random, 6);
  Freed.Watch(Needles);

  TPM2_NV_OBJECT *Object = CreateTpm2NvObject();
  ASSERT_NE(nullptr, Object);
  ScrubDeadStack();
  PhRandomization(Object);
  const bool OnStack = SecretLeftOnStack(Needles);

  // The secret did pass through: CMOS got its first 16 bytes and the TPM
  // was sent HierarchyChangeAuth with it.
  Bytes Cmos;
  for (const auto &W : Board.PortWrites()) {
    if (W.first == 0x73) Cmos.push_back(W.second);
  }
  ASSERT_EQ(Bytes(Random.begin(), Random.begin() + 16), Cmos);
  bool Sent = false;
  for (const auto &S : Tcg2.Submissions) Sent |= Contains(S.Command.data(), S.Command.size(), Bytes(Random.begin(), Random.begin() + 16));
  ASSERT_TRUE(Sent);

  EXPECT_FALSE(OnStack) << "the authorization is left on the stack after PhRandomization returned";
  ExpectNotLogged(Board.Log(), Random, 6, "the platform authorization");
  DestroyTpm2NvObject(Object);
  EXPECT_TRUE(Freed.Findings().empty()) << Freed.Findings().front();
  EXPECT_FALSE(LiveBlockHolds(Needles));
}

TEST_F(Secrets, PasswordAndItsAuthorizationValueAreNeverLoggedAndNotLeftInMemory) {
  const std::string Text = "corvane-test-password-7f3a91c0";
  const Bytes Password(Text.begin(), Text.end());
  TPM2_NV_OBJECT *Object = CreateTpm2NvObject();
  ASSERT_NE(nullptr, Object);
  Object->SetNvIndex(Object, 0x01800107);
  Object->SetAuthHandle(Object, 0x4000000C);
  Object->SetNvSize(Object, 32);

  // Built first: anything run between the call and the search writes over
  // the dead stack.
  // The value SetTpm2bAuth derives from it: its SHA-256 digest.
  Bytes Derived(32);
  SHA256(Password.data(), Password.size(), Derived.data());
  std::vector<Bytes> PasswordNeedles = Windows(Password, 8);
  for (const Bytes &W : Windows(Derived, 6)) PasswordNeedles.push_back(W);
  // Twice: the first call also allocates the session record, and the pool
  // service's own frames may write over what the hash left; the second is
  // a plain change of password.
  const std::string FirstText = "first-password-a61d0e";
  EXPECT_EQ(EFI_SUCCESS, Object->SetTpm2bAuth(Object, FirstText.data(), static_cast<UINT32>(FirstText.size())));
  ScrubDeadStack();
  const EFI_STATUS Status = Object->SetTpm2bAuth(Object, Password.data(), static_cast<UINT32>(Password.size()));
  EXPECT_FALSE(SecretLeftOnStack(PasswordNeedles)) << "the password or its digest is left on the stack after SetTpm2bAuth";
  ASSERT_EQ(EFI_SUCCESS, Status);
  // The value derived from the password is the object's to keep; it goes
  // out in commands and must not stay behind on the stack of any of them.
  const Bytes Auth(Object->Auth.buffer, Object->Auth.buffer + Object->Auth.size);
  ASSERT_EQ(Derived, Auth);
  std::vector<Bytes> Needles = Windows(Password, 8);
  for (const Bytes &W : Windows(Auth, 6)) Needles.push_back(W);
  Freed.Watch(Needles);

  struct Use {
    const char *Name;
    std::function<void()> Run;
  };
  TPM2B_AUTH NewAuth{};
  NewAuth.size = Object->Auth.size;
  std::memcpy(NewAuth.buffer, Object->Auth.buffer, NewAuth.size);
  TPM2B_MAX_NV_BUFFER Out{};
  const uint8_t Data[32] = {};
  const std::vector<Use> Uses = {
      {"Tpm2NvDefineSpace", [&] { Object->Tpm2NvDefineSpace(Object, nullptr); }},
      {"Tpm2NvDefineSpace with the session", [&] { Object->Tpm2NvDefineSpace(Object, Object->AuthSession); }},
      {"Tpm2NvUnDefineSpace with the session", [&] { Object->Tpm2NvUnDefineSpace(Object, Object->AuthSession); }},
      {"HierarchyChangeAuth", [&] { Object->HierarchyChangeAuth(Object, 0x4000000C, Object->AuthSession, &NewAuth); }},
      {"Tpm2NvRead", [&] { Object->Tpm2NvRead(Object, 0, &Out); }},
      {"Tpm2NvWrite", [&] { Object->Tpm2NvWrite(Object, Data, 0); }},
  };
  for (const Use &U : Uses) {
    // Answered as a success, then as a refusal: both paths clean up.
    for (const Bytes &Response : {tpmtest::SessionsResponse(), tpmtest::ErrorResponse(0x98E)}) {
      Tcg2.Response = Response;
      ScrubDeadStack();
      U.Run();
      EXPECT_FALSE(SecretLeftOnStack(Needles)) << U.Name << " left a secret on the stack";
    }
  }
  bool Sent = false;
  for (const auto &S : Tcg2.Submissions) Sent |= Contains(S.Command.data(), S.Command.size(), Auth);
  EXPECT_TRUE(Sent) << "the authorization value went out in a command";

  ExpectNotLogged(Board.Log(), Password, 8, "the password");
  ExpectNotLogged(Board.Log(), Auth, 6, "the authorization value");
  std::memset(&NewAuth, 0, sizeof NewAuth);
  DestroyTpm2NvObject(Object);
  EXPECT_GE(Freed.Freed(), 2u) << "the object and its session record";
  EXPECT_TRUE(Freed.Findings().empty()) << Freed.Findings().front();
  EXPECT_FALSE(LiveBlockHolds(Needles));
}

// A whole boot of the example server: the authorization that ended up in
// CMOS, and every random byte the TPM handed over, appear in no log line of
// either driver.
TEST(SecretsInBoot, PlatformAuthorizationIsNeverLogged) {
  server::EmulatedServer Server;
  Server.ProvisionRunIndices();
  Server.WriteReference(server::ReferenceRecord(Server.ExpectedDigests()));
  ASSERT_EQ(EFI_SUCCESS, Server.Boot());
  const Bytes Cmos = Server.CmosPlatformAuth();
  ASSERT_EQ(16u, Cmos.size());
  ExpectNotLogged(Server.Board().Log(), Cmos, 6, "the platform authorization");
  const std::vector<emu::TpmExchange> Random = Server.TpmCommands(0x17B);
  ASSERT_FALSE(Random.empty());
  for (const emu::TpmExchange &E : Random) {
    // TPM2B_DIGEST after the 10-byte header.
    ASSERT_GE(E.Response.size(), 12u);
    ExpectNotLogged(Server.Board().Log(), Bytes(E.Response.begin() + 12, E.Response.end()), 6, "a random byte string");
  }
}

// The search finds what a returned function left behind: a control for
// DeadStackHolds itself.
__attribute__((noinline)) void LeaveOnStack(const Bytes &S) {
  volatile uint8_t Buffer[64];
  for (size_t I = 0; I < S.size() && I < sizeof Buffer; ++I) Buffer[I] = S[I];
}

TEST(DeadStackSearch, FindsWhatACalledFunctionLeft) {
  const Bytes Secret = {0x91, 0x2E, 0xF7, 0x44, 0x0B, 0xDA, 0x63, 0x1F, 0x88, 0xC5};
  const std::vector<Bytes> Needles = Windows(Secret, 8);
  LeaveOnStack(Secret);
  EXPECT_TRUE(DeadStackHolds(Needles));
}

}  // namespace
