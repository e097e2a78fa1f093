// SPDX-License-Identifier: BSD-2-Clause-Patent
// OemGetVariableHash on real Secure Boot content: the digest of a variable's
// data alone, the size probe and the sized read, and every failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "GptImages.h"
#include "Guid/Variables.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"
#include "MeasureFixture.h"
#include "SecureBootContent.h"
#include "measure/VariableHash.h"

namespace measure_test {
namespace {

// Fills the emulated platform's variable store with six boot variables, hashes them through
// OemGetVariableHash and compares each result with an independently computed digest of the same
// bytes. The fixture's SetAll supplies the contents, while Hash and HashOk make the call. Output
// buffers mostly start from the Untouched() pattern, so a digest that was never written shows up.
// GetVariableTap replaces one runtime service for its lifetime, letting a test inspect the probe
// and the read or alter the store between them, so it has to be created before the call it
// watches.
constexpr uint32_t kNvBsRt = 0x07;
// Adds 0x20, time-based authenticated write access, to the non-volatile, boot-service and runtime
// bits of 0x07.
constexpr uint32_t kNvBsRtTimeAuth = 0x27;

// Content is a pointer to member, so the table can be constant while the bytes are picked out of
// Databases() when a test runs.
struct MeasuredVariable {
  const char16_t *Name;
  const EFI_GUID *Guid;
  std::vector<uint8_t> SecureBootDatabases::*Content;
};

// The six variables the run measures, with their vendor GUIDs.
const MeasuredVariable kMeasured[] = {
    {u"BootOrder", &gEfiGlobalVariableGuid, &SecureBootDatabases::BootOrder},
    {u"SecureBoot", &gEfiGlobalVariableGuid, &SecureBootDatabases::SecureBoot},
    {u"PK", &gEfiGlobalVariableGuid, &SecureBootDatabases::Pk},
    {u"KEK", &gEfiGlobalVariableGuid, &SecureBootDatabases::Kek},
    {u"db", &gEfiImageSecurityDatabaseGuid, &SecureBootDatabases::Db},
    {u"dbx", &gEfiImageSecurityDatabaseGuid, &SecureBootDatabases::Dbx},
};

// Certificates get fresh keys each time they are made, so a second build would hold different
// bytes. The static instance keeps the stored data and the expected digests on the same contents.
const SecureBootDatabases &Databases() {
  static const SecureBootDatabases D = MakeSecureBootDatabases();
  return D;
}

// Sees the GetVariable calls OemGetVariableHash makes through gRT, and may
// change the store between the probe and the read, as another agent
// (a runtime SetVariable, an SMM handler) could.
class GetVariableTap {
 public:
  struct Call {
    UINTN SizeIn;
    bool DataNull;
    bool AttributesNull;
    size_t CorvanePoolBlocksOfSize;  // live Corvane blocks of SizeIn bytes at the call
  };

  // Copies the whole runtime table and replaces only GetVariable, so other services keep their
  // real entries. gRT then points into this object, which therefore must stay in place and outlive
  // every call made through gRT. Only one tap may exist at a time, because sActive holds a single
  // pointer.
  GetVariableTap(emu::Platform &P, std::u16string Name) : mPlatform(P), mName(std::move(Name)) {
    mSaved = gRT;
    mTable = *gRT;
    mReal = gRT->GetVariable;
    mTable.GetVariable = &GetVariableTap::Hook;
    gRT = &mTable;
    sActive = this;
  }
  ~GetVariableTap() {
    gRT = mSaved;
    sActive = nullptr;
  }

  // Runs when the second matching call arrives, before it reaches the store, so the caller already
  // holds the size from the probe.
  std::function<void()> AfterProbe;
  // When set, the probe is answered with this status (size left as passed)
  // instead of by the store: the answer GetVariable gives for 0-byte data.
  std::optional<EFI_STATUS> ProbeAnswer;
  const std::vector<Call> &Calls() const { return mCalls; }

 private:
  // The service table takes a plain function pointer, so the hook is static and finds its object
  // through sActive.
  static EFI_STATUS EFIAPI Hook(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
    GetVariableTap &Self = *sActive;
    // Calls for other variable names go straight through and are not counted, which keeps the
    // probe at index 0 and the read at index 1.
    if (std::u16string(Name) == Self.mName) {
      size_t Blocks = 0;
      for (const auto &Block : Self.mPlatform.LiveAllocations()) {
        // The comparison yields 0 or 1, so the sum is the number of matching blocks.
        Blocks += Block.Owner == "Corvane" && Block.Size == *DataSize && Block.Type == EfiBootServicesData;
      }
      // Recorded before forwarding, because the real service may overwrite *DataSize.
      Self.mCalls.push_back({*DataSize, Data == nullptr, Attributes == nullptr, Blocks});
      // The current call is already in mCalls, so size 1 means the probe and size 2 the read.
      if (Self.mCalls.size() == 1 && Self.ProbeAnswer) return *Self.ProbeAnswer;
      if (Self.mCalls.size() == 2 && Self.AfterProbe) Self.AfterProbe();
    }
    return Self.mReal(Name, Guid, Attributes, DataSize, Data);
  }

  static inline GetVariableTap *sActive = nullptr;
  emu::Platform &mPlatform;
  std::u16string mName;
  EFI_RUNTIME_SERVICES *mSaved;
  EFI_RUNTIME_SERVICES mTable;
  EFI_GET_VARIABLE mReal;
  std::vector<Call> mCalls;
};

class VariableHashTest : public MeasureTest {
 protected:
  void SetAll(uint32_t Attributes = kNvBsRt) {
    for (const auto &V : kMeasured) P().SetVariable(V.Name, *V.Guid, Attributes, Databases().*V.Content);
  }
  // The status leaves the lambda through a captured reference. Out keeps whatever the caller put
  // in it unless the function writes a digest, which the failure tests rely on.
  EFI_STATUS Hash(const char16_t *Name, const EFI_GUID &Guid, Digest *Out) {
    EFI_STATUS Status = EFI_SUCCESS;
    AsCorvane([&] { Status = OemGetVariableHash(reinterpret_cast<const CHAR16 *>(Name), &Guid, Out->data()); });
    return Status;
  }
  // Starting from Untouched() means a call that returns success without writing a digest still
  // fails the caller's comparison. A wrong status is recorded without stopping the test.
  Digest HashOk(const char16_t *Name, const EFI_GUID &Guid) {
    Digest Out = Untouched();
    EXPECT_EQ(Hash(Name, Guid, &Out), EFI_SUCCESS);
    return Out;
  }
};

class VariableHashPolicyTest : public VariableHashTest, public ::testing::WithParamInterface<HashPolicy> {};

TEST_P(VariableHashPolicyTest, EachMeasuredVariableHashesItsDataAlone) {
  SetPolicy(GetParam());
  SetAll();
  for (const auto &V : kMeasured) {
    // Narrows the name one character at a time for the failure message, which works because the
    // names are plain ASCII.
    SCOPED_TRACE(std::string(V.Name, V.Name + std::char_traits<char16_t>::length(V.Name)));
    EXPECT_EQ(HashOk(V.Name, *V.Guid), OracleDigest(GetParam(), Databases().*V.Content));
  }
  EXPECT_TRUE(LevelsOf("OemGetVariableHash gRT->GetVariable Status:Not Found\n").empty());
}

INSTANTIATE_TEST_SUITE_P(Policies, VariableHashPolicyTest, ::testing::Values(HashPolicy::Sm3, HashPolicy::Sha256),
                         [](const auto &Info) { return std::string(PolicyName(Info.param)); });

TEST_F(VariableHashTest, DigestFollowsTheDataAndNothingElse) {
  SetAll();
  const Digest FirstBoot = HashOk(u"KEK", gEfiGlobalVariableGuid);

  Reboot();
  SetAll();
  EXPECT_EQ(HashOk(u"KEK", gEfiGlobalVariableGuid), FirstBoot) << "same data, second boot";

  Reboot();
  SetAll(kNvBsRtTimeAuth);
  EXPECT_EQ(HashOk(u"KEK", gEfiGlobalVariableGuid), FirstBoot) << "attributes are not measured";

  // A copy is changed, since Databases() is shared by all the tests.
  std::vector<uint8_t> Changed = Databases().Kek;
  // The list ends with the certificate's DER, so 40 bytes from the end lies within it. The length
  // stays the same and only the content differs.
  Changed[Changed.size() - 40] ^= 0x01;  // one bit inside the certificate
  P().SetVariable(u"KEK", gEfiGlobalVariableGuid, kNvBsRt, Changed);
  const Digest AfterChange = HashOk(u"KEK", gEfiGlobalVariableGuid);
  EXPECT_NE(AfterChange, FirstBoot);
  // Being different is not enough: the new digest must also be the right one for the changed
  // bytes.
  EXPECT_EQ(AfterChange, OracleDigest(Policy(), Changed));
}

TEST_F(VariableHashTest, SecureBootOneAndZeroGiveTheDigestsOfThoseBytes) {
  P().SetVariable(u"SecureBoot", gEfiGlobalVariableGuid, kNvBsRt, {1});
  const Digest On = HashOk(u"SecureBoot", gEfiGlobalVariableGuid);
  P().SetVariable(u"SecureBoot", gEfiGlobalVariableGuid, kNvBsRt, {0});
  const Digest Off = HashOk(u"SecureBoot", gEfiGlobalVariableGuid);
  EXPECT_EQ(On, OracleDigest(Policy(), {1}));
  EXPECT_EQ(Off, OracleDigest(Policy(), {0}));
  EXPECT_NE(On, Off);
}

TEST_F(VariableHashTest, AbsentPkLeavesTheZeroFillAndLogsNotFound) {
  SetAll();
  P().DeleteVariable(u"PK", gEfiGlobalVariableGuid);
  // Starts from zeros instead of the Untouched() pattern, as the expected result for an absent PK
  // is a buffer still holding zeros.
  Digest PkHash = kZeroDigest;
  EXPECT_EQ(Hash(u"PK", gEfiGlobalVariableGuid, &PkHash), EFI_NOT_FOUND);
  EXPECT_EQ(PkHash, kZeroDigest);
  EXPECT_EQ(LevelsOf("OemGetVariableHash gRT->GetVariable Status:Not Found\n"), std::vector<UINTN>{DEBUG_ERROR});
}

TEST_F(VariableHashTest, DbAndDbxAreLookedUpUnderTheImageSecurityDatabaseGuidOnly) {
  const auto &D = Databases();
  // Stores the right names under the wrong vendor GUID, so a lookup by name alone would find them
  // and fail the test.
  P().SetVariable(u"db", gEfiGlobalVariableGuid, kNvBsRt, D.Db);
  P().SetVariable(u"dbx", gEfiGlobalVariableGuid, kNvBsRt, D.Dbx);
  Digest Out = Untouched();
  EXPECT_EQ(Hash(u"db", gEfiImageSecurityDatabaseGuid, &Out), EFI_NOT_FOUND);
  EXPECT_EQ(Hash(u"dbx", gEfiImageSecurityDatabaseGuid, &Out), EFI_NOT_FOUND);
  EXPECT_EQ(Out, Untouched());

  // With both present, the image-security one is measured.
  P().SetVariable(u"db", gEfiImageSecurityDatabaseGuid, kNvBsRt, D.Kek);
  // The image-security db holds the KEK bytes here, so its digest differs from that of the db
  // stored under the global GUID.
  EXPECT_EQ(HashOk(u"db", gEfiImageSecurityDatabaseGuid), OracleDigest(Policy(), D.Kek));
}

TEST_F(VariableHashTest, ProbesWithSizeZeroThenReadsIntoAPoolBufferOfTheVariablesSize) {
  SetAll();
  const std::vector<uint8_t> &Db = Databases().Db;
  GetVariableTap Tap(P(), u"db");
  HashOk(u"db", gEfiImageSecurityDatabaseGuid);
  // Stops the test on a wrong count, since the lines below index both calls.
  ASSERT_EQ(Tap.Calls().size(), 2u);
  EXPECT_EQ(Tap.Calls()[0].SizeIn, 0u);
  EXPECT_FALSE(Tap.Calls()[0].DataNull) << "the probe hands a pointer that is never written";
  EXPECT_EQ(Tap.Calls()[1].SizeIn, Db.size());
  EXPECT_FALSE(Tap.Calls()[1].DataNull);
  // The count was taken as the read arrived, so the buffer existed before the store was asked to
  // fill it.
  EXPECT_EQ(Tap.Calls()[1].CorvanePoolBlocksOfSize, 1u) << "one EfiBootServicesData block sized to the variable";
  for (const auto &Call : Tap.Calls()) EXPECT_TRUE(Call.AttributesNull);
}

// A probe that already succeeds reports a variable of no data: nothing is
// allocated or read again, and the digest is that of the empty message.
TEST_F(VariableHashTest, AProbeThatSucceedsHashesTheEmptyMessage) {
  SetAll();
  GetVariableTap Tap(P(), u"BootOrder");
  // The hook returns without touching the size, which stays at the 0 the probe passed in.
  Tap.ProbeAnswer = EFI_SUCCESS;
  EXPECT_EQ(HashOk(u"BootOrder", gEfiGlobalVariableGuid), OracleDigest(Policy(), {}));
  EXPECT_EQ(Tap.Calls().size(), 1u) << "no second read";
  for (const auto &Line : P().Log()) EXPECT_EQ(Line.Text.find("OemGetVariableHash"), std::string::npos) << Line.Text;
}

struct ChangeBetweenReads {
  const char *Name;
  std::function<void(emu::Platform &)> Change;
  EFI_STATUS Status;
  const char *Line;            // the failure line, or nullptr
  std::vector<uint8_t> Measured;  // the data hashed on success
};

TEST_F(VariableHashTest, AVariableThatChangesBetweenProbeAndReadTakesTheSecondReadPath) {
  // One byte more than the probed size is the smallest growth that no longer fits the buffer.
  const std::vector<uint8_t> Grown(Databases().Pk.size() + 1, 0x5A);
  const std::vector<uint8_t> Shrunk(7, 0x3C);
  const ChangeBetweenReads Cases[] = {
      {"grew", [&](emu::Platform &Pl) { Pl.SetVariable(u"PK", gEfiGlobalVariableGuid, kNvBsRt, Grown); },
       EFI_BUFFER_TOO_SMALL, "OemGetVariableHash EFI_BUFFER_TOO_SMALL gRT->GetVariable Status:Buffer Too Small\r\n", {}},
      {"deleted", [](emu::Platform &Pl) { Pl.DeleteVariable(u"PK", gEfiGlobalVariableGuid); }, EFI_NOT_FOUND,
       "OemGetVariableHash EFI_BUFFER_TOO_SMALL gRT->GetVariable Status:Not Found\r\n", {}},
      {"shrank", [&](emu::Platform &Pl) { Pl.SetVariable(u"PK", gEfiGlobalVariableGuid, kNvBsRt, Shrunk); },
       EFI_SUCCESS, nullptr, Shrunk},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    P().ClearLog();
    // Puts the original PK back, since the previous case replaced or deleted it.
    SetAll();
    // A new tap per case restarts the call count, so AfterProbe fires again on this case's second
    // call.
    GetVariableTap Tap(P(), u"PK");
    Tap.AfterProbe = [&] { Case.Change(P()); };
    Digest Out = Untouched();
    EXPECT_EQ(Hash(u"PK", gEfiGlobalVariableGuid, &Out), Case.Status);
    if (Case.Line != nullptr) {
      EXPECT_EQ(LevelsOf(Case.Line), std::vector<UINTN>{DEBUG_ERROR});
      EXPECT_EQ(Out, Untouched());
    } else {
      // In the shrinking case the buffer was sized for the full PK but the read returns 7 bytes.
      // The digest must cover those 7 and not the probed size.
      EXPECT_EQ(Out, OracleDigest(Policy(), Case.Measured));
    }
    ExpectPoolClean();
  }
}

TEST_F(VariableHashTest, WithoutPoolTheReadGoesOutWithoutABufferAndFails) {
  SetAll();
  // With no buffer, the second call passes a null pointer with a nonzero size, which the store
  // rejects as an invalid parameter. The log text is therefore that of the second read.
  P().FailNext("AllocatePool", 1);
  Digest Out = Untouched();
  EXPECT_EQ(Hash(u"dbx", gEfiImageSecurityDatabaseGuid, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out, Untouched());
  EXPECT_EQ(LevelsOf("OemGetVariableHash EFI_BUFFER_TOO_SMALL gRT->GetVariable Status:Invalid Parameter\r\n"),
            std::vector<UINTN>{DEBUG_ERROR});
}

TEST_F(VariableHashTest, AFailedProbeIsLoggedAndReturned) {
  SetAll();
  // Only the first call fails. Its log line lacks the EFI_BUFFER_TOO_SMALL text that marks a
  // failure of the second read.
  P().FailNext("GetVariable", 1, EFI_DEVICE_ERROR);
  Digest Out = Untouched();
  EXPECT_EQ(Hash(u"BootOrder", gEfiGlobalVariableGuid, &Out), EFI_DEVICE_ERROR);
  EXPECT_EQ(Out, Untouched());
  EXPECT_EQ(LevelsOf("OemGetVariableHash gRT->GetVariable Status:Device Error\n"), std::vector<UINTN>{DEBUG_ERROR});
}

TEST_F(VariableHashTest, AnUnreadablePolicyLeavesTheDigestButTheReadSucceedsAndFrees) {
  SetAll();
  P().DeleteVariable(u"Setup", gSetupVariableGuid);
  Digest Out = Untouched();
  // The status reports the variable read and not the hashing, so a caller sees success although
  // the digest was left unwritten.
  EXPECT_EQ(Hash(u"KEK", gEfiGlobalVariableGuid, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, Untouched());
}

// Our signature-list writer against efitools' cert-to-efi-sig-list, on the
// same certificate: the Secure Boot content above is what a platform owner's
// tools produce.
TEST(SecureBootContent, SignatureListsMatchEfitools) {
  TempDir Dir;
  const Certificate Cert = MakeCertificate("Platform Key");
  WriteFile(Dir.File("pk.pem"), std::vector<uint8_t>(Cert.Pem.begin(), Cert.Pem.end()));
  ASSERT_TRUE(RunProgram({"cert-to-efi-sig-list", "-g", kOwnerGuidText, Dir.File("pk.pem"), Dir.File("pk.esl")}));
  // Compares the complete files, headers included. X509SignatureList uses its default owner,
  // kOwnerGuid, which must name the same GUID as the text given to the tool.
  EXPECT_EQ(ReadFile(Dir.File("pk.esl")), X509SignatureList(Cert.Der));
}

}  // namespace
}  // namespace measure_test
