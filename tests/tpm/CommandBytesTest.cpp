// SPDX-License-Identifier: BSD-2-Clause-Patent
// The commands the object marshals, byte for byte, and the object itself:
// its defaults after creation, the authorization record of SetTpm2bAuth and
// what creation and destruction do with pool memory.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "TpmLayerFixture.h"

using namespace tpmtest;

namespace {

Bytes Sha256(const Bytes &Data) {
  Bytes Out(32);
  unsigned Size = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, EVP_sha256(), nullptr);
  return Out;
}

const Bytes kEmptyPasswordSession = Hex("40 00 00 09 00 00 00 00 00");

class CommandBytesTest : public StandInTest {};

}  // namespace

// NvPublic is packed: its members are compared as copies (unary +).
TEST_F(CommandBytesTest, CreationSetsTheDefaults) {
  EXPECT_EQ(Object->TrEEProtocolInstance, Tcg2.Protocol());
  EXPECT_EQ(Object->AuthSession, nullptr);
  EXPECT_EQ(Object->Auth.size, 0);
  EXPECT_EQ(+Object->NvPublic.size, 0);
  EXPECT_EQ(+Object->NvPublic.nvPublic.nvIndex, 0u);
  EXPECT_EQ(+Object->NvPublic.nvPublic.nameAlg, 0x000B);
  EXPECT_EQ(+Object->NvPublic.nvPublic.attributes, 0x42040004u);
  EXPECT_EQ(+Object->NvPublic.nvPublic.authPolicy.size, 0);
  EXPECT_EQ(+Object->NvPublic.nvPublic.dataSize, 32);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(Tcg2.Submissions.empty());
}

// The run's reference read: no SetTpm2bAuth, so the empty password session.
TEST_F(CommandBytesTest, NvReadOfTheReferenceRecordIs35Bytes) {
  Configure(kReferenceIndex, kPlatformHandle, 308);
  Tcg2.Response = NvReadResponse(Bytes(308, 0x5A));
  TPM2B_MAX_NV_BUFFER Out{};
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);

  const auto &Sent = OnlySubmission();
  EXPECT_EQ(Sent.Command, Hex("80 02 00 00 00 23 00 00 01 4E 40 00 00 0C 01 80 01 07 00 00 00 09 "
                              "40 00 00 09 00 00 00 00 00 01 34 00 00"));
  EXPECT_EQ(Sent.OutputCapacity, 1173u);
  EXPECT_EQ(Out.size, 308);
  EXPECT_EQ(Bytes(Out.buffer, Out.buffer + 308), Bytes(308, 0x5A));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(CommandBytesTest, NvReadPlacesTheOffsetLast) {
  Configure(0x01800108, kPlatformHandle, 16);
  Tcg2.Response = NvReadResponse(Bytes(16, 1));
  TPM2B_MAX_NV_BUFFER Out{};
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0x0102, &Out), EFI_SUCCESS);
  const Bytes &Sent = OnlySubmission().Command;
  ASSERT_EQ(Sent.size(), 35u);
  EXPECT_EQ(Bytes(Sent.end() - 4, Sent.end()), Hex("00 10 01 02"));
}

TEST_F(CommandBytesTest, NvWriteOf256BytesIs291Bytes) {
  Configure(0x01800110, kPlatformHandle, 256);
  Bytes Data(300);
  for (size_t I = 0; I < Data.size(); I++) Data[I] = uint8_t(I * 7);
  Tcg2.Response = SessionsResponse();
  ASSERT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0x0003), EFI_SUCCESS);

  const auto &Sent = OnlySubmission();
  Bytes Expected = Hex("80 02 00 00 01 23 00 00 01 37 40 00 00 0C 01 80 01 10 00 00 00 09");
  Expected = Concat(Expected, kEmptyPasswordSession);
  Expected = Concat(Expected, Hex("01 00"));
  Expected = Concat(Expected, Bytes(Data.begin(), Data.begin() + 256));  // only the object's size
  Expected = Concat(Expected, Hex("00 03"));
  EXPECT_EQ(Sent.Command, Expected);
  EXPECT_EQ(Sent.Command.size(), 291u);
  EXPECT_EQ(Sent.OutputCapacity, 147u);
}

TEST_F(CommandBytesTest, DefineSpaceIs45BytesAnd77AfterSetTpm2bAuth) {
  Configure(kReferenceIndex, kPlatformHandle, 308);
  Tcg2.Response = SessionsResponse();
  ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);
  const Bytes PublicInfo = Hex("00 0E 01 80 01 07 00 0B 42 04 00 04 00 00 01 34");
  Bytes Expected = Concat(Hex("80 02 00 00 00 2D 00 00 01 2A 40 00 00 0C 00 00 00 09"), kEmptyPasswordSession);
  Expected = Concat(Concat(Expected, Hex("00 00")), PublicInfo);
  EXPECT_EQ(OnlySubmission().Command, Expected);
  EXPECT_EQ(OnlySubmission().OutputCapacity, 147u);
  EXPECT_EQ(+Object->NvPublic.nvPublic.nvIndex, kReferenceIndex);
  EXPECT_EQ(Lines(), (std::vector<Line>{Info("Header: 10 \r\n"), Info("AuthHandle: 4 \r\n"),
                                        Info("AuthSessionSize: 4 \r\n"), Info("AuthSession: 137 \r\n"),
                                        Info("Auth: 66 \r\n"), Info("NvPublic: 80 \r\n"),
                                        Info("CopyAuthSessionCommand:inSession=0\n")}));

  // The auth value goes into the command; the record argument (none) still
  // authorizes it, not the object's AuthSession.
  const Bytes Secret = {'o', 'p', 'e', 'n'};
  ASSERT_EQ(Object->SetTpm2bAuth(Object, Secret.data(), uint32_t(Secret.size())), EFI_SUCCESS);
  Tcg2.Submissions.clear();
  ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_SUCCESS);
  Expected = Concat(Hex("80 02 00 00 00 4D 00 00 01 2A 40 00 00 0C 00 00 00 09"), kEmptyPasswordSession);
  Expected = Concat(Concat(Concat(Expected, Hex("00 20")), Sha256(Secret)), PublicInfo);
  EXPECT_EQ(OnlySubmission().Command, Expected);
  EXPECT_EQ(OnlySubmission().Command.size(), 77u);
}

TEST_F(CommandBytesTest, DefineSpaceOfIndexZeroSendsAndLogsNothing) {
  Configure(0, kPlatformHandle, 32);
  EXPECT_EQ(Object->Tpm2NvDefineSpace(Object, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Tcg2.Submissions.empty());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(CommandBytesTest, UndefineSpaceIs31Bytes) {
  Configure(kReferenceIndex, kPlatformHandle, 308);
  Tcg2.Response = SessionsResponse();
  ASSERT_EQ(Object->Tpm2NvUnDefineSpace(Object, nullptr), EFI_SUCCESS);
  EXPECT_EQ(OnlySubmission().Command, Concat(Hex("80 02 00 00 00 1F 00 00 01 22 40 00 00 0C 01 80 01 07 00 00 00 09"),
                                             kEmptyPasswordSession));
  EXPECT_EQ(OnlySubmission().OutputCapacity, 147u);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(CommandBytesTest, HierarchyChangeAuthOfTheRunIs45Bytes) {
  // NV settings play no part in this command.
  Configure(kReferenceIndex, 0x40000001, 308);
  TPM2B_AUTH NewAuth{};
  NewAuth.size = 16;
  for (int I = 0; I < 16; I++) NewAuth.buffer[I] = uint8_t(0xA0 + I);
  Tcg2.Response = SessionsResponse();
  ASSERT_EQ(Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth), EFI_SUCCESS);
  Bytes Expected = Hex("80 02 00 00 00 2D 00 00 01 29 40 00 00 0C 00 00 00 09 40 00 00 09 00 00 00 00 00 00 10");
  Expected = Concat(Expected, Bytes(NewAuth.buffer, NewAuth.buffer + 16));
  EXPECT_EQ(OnlySubmission().Command, Expected);
  EXPECT_EQ(OnlySubmission().OutputCapacity, 147u);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(CommandBytesTest, GetRandomOf32BytesOnTheTpmPath) {
  Bytes Random(32);
  for (int I = 0; I < 32; I++) Random[I] = uint8_t(0x30 + I);
  Tcg2.Response = GetRandomResponse(Random);
  Bytes Out(32, 0);
  ASSERT_EQ(Object->Tpm2GetRandom(Object, 32, Out.data()), EFI_SUCCESS);
  EXPECT_EQ(OnlySubmission().Command, Hex("80 01 00 00 00 0C 00 00 01 7B 00 20"));
  EXPECT_EQ(OnlySubmission().OutputCapacity, 76u);
  EXPECT_EQ(Out, Random);
  EXPECT_EQ(Tcg2.CapabilitySizes, std::vector<uint8_t>{36});
  EXPECT_EQ(Lines(), std::vector<Line>{Info("ManufacturerID = 49424d00\n")});
}

// After SetTpm2bAuth the NV commands carry a 41-byte authorization area:
// TPM_RS_PW, empty nonce, no attributes, and the 32-byte SHA-256 password.
TEST_F(CommandBytesTest, SetTpm2bAuthGivesA41ByteAuthorizationArea) {
  const Bytes Secret = {0x00, 0x01, 0xFE, 0xFF, 'x'};
  ASSERT_EQ(Object->SetTpm2bAuth(Object, Secret.data(), uint32_t(Secret.size())), EFI_SUCCESS);
  ASSERT_NE(Object->AuthSession, nullptr);
  EXPECT_EQ(Object->Auth.size, 32);
  EXPECT_EQ(Bytes(Object->Auth.buffer, Object->Auth.buffer + 32), Sha256(Secret));

  // The record itself: 137 packed bytes in host order.
  Bytes Record(reinterpret_cast<const uint8_t *>(Object->AuthSession),
               reinterpret_cast<const uint8_t *>(Object->AuthSession) + 137);
  Bytes ExpectedRecord(137, 0);
  const uint32_t Handle = 0x40000009;
  std::memcpy(&ExpectedRecord[0], &Handle, 4);
  ExpectedRecord[71] = 32;  // hmac.size, little-endian host order
  std::memcpy(&ExpectedRecord[73], Sha256(Secret).data(), 32);
  EXPECT_EQ(Record, ExpectedRecord);

  Configure(kReferenceIndex, kPlatformHandle, 308);
  Tcg2.Response = NvReadResponse(Bytes(308, 0));
  TPM2B_MAX_NV_BUFFER Out{};
  ASSERT_EQ(Object->Tpm2NvRead(Object, 0, &Out), EFI_SUCCESS);
  Bytes Expected = Hex("80 02 00 00 00 43 00 00 01 4E 40 00 00 0C 01 80 01 07 00 00 00 29");
  Expected = Concat(Concat(Expected, Hex("40 00 00 09 00 00 00 00 20")), Sha256(Secret));
  Expected = Concat(Expected, Hex("01 34 00 00"));
  EXPECT_EQ(OnlySubmission().Command, Expected);
}

// NV read and write authorize with AuthSession; definition, removal and
// HierarchyChangeAuth with the record they are handed, whatever AuthSession
// holds. Each case: the authorization area (authorizationSize included) at
// its place in the command.
TEST_F(CommandBytesTest, OnlyNvReadAndWriteUseAuthSession) {
  const Bytes Secret = {'p', 'w'};
  ASSERT_EQ(Object->SetTpm2bAuth(Object, Secret.data(), uint32_t(Secret.size())), EFI_SUCCESS);
  Configure(kReferenceIndex, kPlatformHandle, 16);
  const Bytes ObjectArea = Concat(Hex("00 00 00 29 40 00 00 09 00 00 00 00 20"), Sha256(Secret));
  TPMS_AUTH_COMMAND Record{};
  Record.sessionHandle = 0x40000009;
  Record.hmac.size = 3;
  Record.hmac.buffer[0] = 0xD1;
  Record.hmac.buffer[1] = 0xD2;
  Record.hmac.buffer[2] = 0xD3;
  const Bytes RecordArea = Hex("00 00 00 0C 40 00 00 09 00 00 00 00 03 D1 D2 D3");
  const Bytes EmptyArea = Concat(Hex("00 00 00 09"), kEmptyPasswordSession);
  const Bytes Data(16, 0x6B);
  TPM2B_AUTH NewAuth{};
  NewAuth.size = 4;

  struct Case {
    const char *What;
    std::function<EFI_STATUS()> Send;
    size_t AreaAt;  // after the header and the handles
    const Bytes &Area;
  };
  const Case Cases[] = {
      {"NV read", [&] { TPM2B_MAX_NV_BUFFER Out{}; return Object->Tpm2NvRead(Object, 0, &Out); }, 18, ObjectArea},
      {"NV write", [&] { return Object->Tpm2NvWrite(Object, Data.data(), 0); }, 18, ObjectArea},
      {"define, no record", [&] { return Object->Tpm2NvDefineSpace(Object, nullptr); }, 14, EmptyArea},
      {"define, a record", [&] { return Object->Tpm2NvDefineSpace(Object, &Record); }, 14, RecordArea},
      {"undefine, no record", [&] { return Object->Tpm2NvUnDefineSpace(Object, nullptr); }, 18, EmptyArea},
      {"undefine, a record", [&] { return Object->Tpm2NvUnDefineSpace(Object, &Record); }, 18, RecordArea},
      {"change auth, no record",
       [&] { return Object->HierarchyChangeAuth(Object, kPlatformHandle, nullptr, &NewAuth); }, 14, EmptyArea},
      {"change auth, a record",
       [&] { return Object->HierarchyChangeAuth(Object, kPlatformHandle, &Record, &NewAuth); }, 14, RecordArea},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    Tcg2.Submissions.clear();
    Tcg2.Response = NvReadResponse(Bytes(16, 0));  // the others look at the code only
    ASSERT_EQ(C.Send(), EFI_SUCCESS);
    const Bytes &Sent = OnlySubmission().Command;
    ASSERT_GE(Sent.size(), C.AreaAt + C.Area.size());
    EXPECT_EQ(Bytes(Sent.begin() + C.AreaAt, Sent.begin() + C.AreaAt + C.Area.size()), C.Area);
  }
  // NV write after SetTpm2bAuth: 26 + 41 + size.
  Tcg2.Submissions.clear();
  Tcg2.Response = SessionsResponse();
  ASSERT_EQ(Object->Tpm2NvWrite(Object, Data.data(), 0), EFI_SUCCESS);
  EXPECT_EQ(OnlySubmission().Command.size(), 26u + 41 + 16);
}

// The definition's last size line names the record argument's address in
// lower-case hex (its low 32 bits).
TEST_F(CommandBytesTest, DefineSpaceLogsTheRecordAddress) {
  Configure(kReferenceIndex, kPlatformHandle, 32);
  Tcg2.Response = SessionsResponse();
  TPMS_AUTH_COMMAND Record{};
  Record.sessionHandle = 0x40000009;
  ASSERT_EQ(Object->Tpm2NvDefineSpace(Object, &Record), EFI_SUCCESS);
  char Text[64];
  std::snprintf(Text, sizeof Text, "CopyAuthSessionCommand:inSession=%x\n", uint32_t(uintptr_t(&Record)));
  ASSERT_EQ(Lines().size(), 7u);
  EXPECT_EQ(Lines().back(), Info(Text));
}

TEST_F(CommandBytesTest, CopyAuthSessionCommandWritesARecordOrTheEmptySession) {
  uint8_t Buffer[200];
  {
    ByteWriter Out(Buffer, sizeof Buffer);
    EXPECT_EQ(Object->CopyAuthSessionCommand(Object, nullptr, &Out), 9u);
    EXPECT_EQ(Bytes(Buffer, Buffer + Out.Size()), kEmptyPasswordSession);
  }
  TPMS_AUTH_COMMAND Record{};
  Record.sessionHandle = 0x02000001;
  Record.nonce.size = 3;
  Record.nonce.buffer[0] = 0xA1;
  Record.nonce.buffer[2] = 0xA3;
  Record.sessionAttributes = 0x01;
  Record.hmac.size = 2;
  Record.hmac.buffer[0] = 0xB1;
  Record.hmac.buffer[1] = 0xB2;
  {
    ByteWriter Out(Buffer, sizeof Buffer);
    Out.U8(0xEE);  // written at the writer's position
    EXPECT_EQ(Object->CopyAuthSessionCommand(Object, &Record, &Out), 14u);
    EXPECT_EQ(Bytes(Buffer, Buffer + Out.Size()), Hex("EE 02 00 00 01 00 03 A1 00 A3 01 00 02 B1 B2"));
  }
  // A member size beyond its 64-byte buffer would read past the record.
  Record.hmac.size = 65;
  {
    ByteWriter Out(Buffer, sizeof Buffer);
    EXPECT_EQ(Object->CopyAuthSessionCommand(Object, &Record, &Out), 0u);
    EXPECT_EQ(Out.Size(), 0u);
  }
  // No room: nothing counted, the writer is failed.
  {
    ByteWriter Out(Buffer, 8);
    EXPECT_EQ(Object->CopyAuthSessionCommand(Object, nullptr, &Out), 0u);
    EXPECT_FALSE(Out.Ok());
  }
  EXPECT_TRUE(Tcg2.Submissions.empty());
}

TEST_F(CommandBytesTest, SetTpm2bAuthTwiceKeepsOneRecord) {
  const Bytes First = {'a'}, Second = {'b'};
  ASSERT_EQ(Object->SetTpm2bAuth(Object, First.data(), 1), EFI_SUCCESS);
  TPMS_AUTH_COMMAND *Record = Object->AuthSession;
  const size_t Blocks = Board.LiveAllocations().size();
  ASSERT_EQ(Object->SetTpm2bAuth(Object, Second.data(), 1), EFI_SUCCESS);
  EXPECT_EQ(Object->AuthSession, Record);
  EXPECT_EQ(Board.LiveAllocations().size(), Blocks);
  EXPECT_EQ(Bytes(Record->hmac.buffer, Record->hmac.buffer + 32), Sha256(Second));
  EXPECT_EQ(Object->SetTpm2bAuth(Object, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Object->SetTpm2bAuth(Object, nullptr, 0), EFI_SUCCESS);  // the digest of nothing
  EXPECT_EQ(Bytes(Object->Auth.buffer, Object->Auth.buffer + 32), Sha256({}));
}

TEST_F(CommandBytesTest, SetTpm2bAuthReportsAPoolFailure) {
  Board.FailNext("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  const Bytes Secret = {'s'};
  EXPECT_EQ(Object->SetTpm2bAuth(Object, Secret.data(), 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Object->AuthSession, nullptr);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("SetTpm2bAuth AllocatePool Status:Out of Resources\r\n")});
}

TEST_F(CommandBytesTest, DestroyFreesTheRecordAndTheObject) {
  const Bytes Secret = {'s'};
  ASSERT_EQ(Object->SetTpm2bAuth(Object, Secret.data(), 1), EFI_SUCCESS);
  EXPECT_EQ(Board.LiveAllocations().size(), 2u);
  EXPECT_EQ(DestroyTpm2NvObject(Object), EFI_SUCCESS);
  Object = nullptr;
  EXPECT_TRUE(Board.LiveAllocations().empty());
  EXPECT_EQ(DestroyTpm2NvObject(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CommandBytesTest, CreationFailsWithoutTheProtocolOrPool) {
  ASSERT_EQ(Board.UninstallProtocol(Tcg2Handle, gEfiTrEEProtocolGuid), EFI_SUCCESS);
  EXPECT_EQ(CreateTpm2NvObject(), nullptr);
  EXPECT_EQ(Lines(), std::vector<Line>{Error("Locate gEfiTrEEProtocolGuid Status :Not Found\r\n")});

  Board.ClearLog();
  Board.FailNext("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CreateTpm2NvObject(), nullptr);
  EXPECT_TRUE(Lines().empty());
  // The fixture's teardown checks that neither attempt left a pool block.
}
