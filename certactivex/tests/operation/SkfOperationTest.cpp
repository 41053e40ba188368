// The control's SKF back-end against the fake SKF library.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "certactivex/operation/SM2Operation.h"
#include "testing/skf_fake/FakeTokens.h"
#include "testing/wait/WaitUntil.h"

using certactivex::KeyCertList;
using certactivex::SM2Operation;
using namespace skffake;

namespace {

// Returns an operation initialised with the full fake library. The fake's tokens are global state,
// so tests prepare them with LoadStandardToken() or Reset(), and changes made after loading still
// count.
std::unique_ptr<SM2Operation> Loaded() {
  std::unique_ptr<SM2Operation> operation(new SM2Operation(2));
  EXPECT_EQ(operation->Initilize("skfkey", SKF_FAKE_PATH, ""), 0);
  return operation;
}

// Refers to the fake's live data, so tests can alter the token in place. The reference is fetched
// anew on each call because adding devices or applications may move the elements.
Application& App() { return Devices()[0].applications[0]; }

// Reads the fake's own container list in its stored order, so deletions are checked without
// relying on the operation's answer.
std::vector<std::string> ContainerNames() {
  std::vector<std::string> names;
  for (const Container& container : App().containers) names.push_back(container.name);
  return names;
}

}  // namespace

TEST(SkfOperation, InitilizeCodes) {
  struct Row {
    const char* keyType;
    const char* library;
    int code;
    bool initialised;
  };
  // A missing library normally gives 2012, but for key type "voridov1" it gives 2005, although
  // that type loads normally when the library exists.
  const Row rows[] = {
      {"skfkey", SKF_FAKE_PATH, 0, true},
      {"skfkey", SKF_FAKE_NOCONNECT_PATH, 2005, false},
      {"skfkey", "/nonexistent/libnothing.so", 2012, false},
      {"voridov1", "/nonexistent/libnothing.so", 2005, false},
      {"voridov1", SKF_FAKE_PATH, 0, true},
  };
  for (const Row& row : rows) {
    SM2Operation operation(2);
    EXPECT_EQ(operation.Initilize(row.keyType, row.library, ""), row.code) << row.keyType << " " << row.library;
    EXPECT_EQ(operation.IsInitilized(), row.initialised) << row.library;
    // Release answers 0 even after a failed Initilize, so callers need not remember whether
    // loading worked.
    EXPECT_EQ(operation.Release(), 0);
    EXPECT_FALSE(operation.IsInitilized());
  }
}

// Before Initilize each call must fail with a code and not touch a missing function. The code
// differs by method, 2012 or 2005, and the null output pointers are accepted.
TEST(SkfOperation, NotLoadedOperationsAnswerTheirCodes) {
  SM2Operation operation(2);
  EXPECT_EQ(operation.GetDevCount(), 0);
  EXPECT_EQ(operation.VerifyUserPin("1", nullptr), 2012);
  EXPECT_EQ(operation.DelEmptyContainer(u"1", nullptr, nullptr), 2012);
  EXPECT_EQ(operation.DelNullContainers(), 2005);
  EXPECT_EQ(operation.StartListenKey(), 2012);
  EXPECT_EQ(operation.StopListenKey(), 2005);
}

TEST(SkfOperation, DevicesListedOnlyForPresentAreAskedAgainWithTrue) {
  LoadStandardToken();
  // Makes the fake answer only the query for present devices, which forces the second SKF_EnumDev
  // call checked in the log.
  Devices()[0].supported = false;
  Devices()[0].serial = std::string(32, 'S');  // fills the field with no terminating zero
  auto operation = Loaded();
  EXPECT_EQ(operation->GetDevCount(), 1);
  std::vector<std::string> log = CallLog();
  // Fatal, because the next two checks index the log and would read past its end if it were
  // shorter.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "SKF_EnumDev(FALSE)");
  EXPECT_EQ(log[1], "SKF_EnumDev(TRUE)");
  auto devices = operation->GetKeyEquipmentInfo();
  ASSERT_EQ(devices.size(), 1u);
  // All 32 characters must come back and nothing more: the field has no terminator, so reading has
  // to stop at its size.
  EXPECT_EQ(devices[0].serialNumber, std::string(32, 'S'));
  EXPECT_EQ(devices[0].label, "Token One");
  // Each connection must be matched by a disconnection, or device handles would pile up with
  // repeated listing.
  EXPECT_EQ(Count("SKF_ConnectDev"), Count("SKF_DisConnectDev"));
}

TEST(SkfOperation, NoTokenGivesEmptyListsAndFirstDeviceCodes) {
  Reset();
  auto operation = Loaded();
  EXPECT_EQ(operation->GetDevCount(), 0);
  EXPECT_TRUE(operation->GetKeyEquipmentInfo().empty());
  // With no device the PIN calls answer 2008, whereas the certificate enumeration answers 2007;
  // callers see two codes for the same empty state.
  EXPECT_EQ(operation->VerifyUserPin("12345678", nullptr), 2008);
  EXPECT_EQ(operation->InitUserPin("88888888", "1", nullptr), 2008);
  EXPECT_EQ(operation->EnumAllCertCallback([](const certactivex::KeyCertEntry&, certactivex::UsbKey*) {
    // Fails the test if the callback runs at all, since there is no entry to hand over.
    ADD_FAILURE();
    return true;
  }), 2007);
  EXPECT_EQ(operation->DelNullContainers(), 2008);
}

TEST(SkfOperation, GetAllCertGivesTwoEntriesPerContainerEncryptionFirst) {
  LoadStandardToken();
  auto operation = Loaded();
  KeyCertList entries;
  // The return value counts certificates while the list holds entries: four containers with two
  // entries each give 8, and only 3 of those have a certificate.
  EXPECT_EQ(operation->GetAllCert(&entries), 3);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0]->device.containerName, "C-sm2");
  EXPECT_EQ(entries[0]->device.serialNumber, "SN-0001");
  ASSERT_TRUE(entries[0]->HasCertificate());
  EXPECT_EQ(std::u16string(entries[0]->certificate->GetSerialNumberHex(0)), Certs().encSm2Serial);
  EXPECT_EQ(std::u16string(entries[1]->certificate->GetSerialNumberHex(0)), Certs().signSm2Serial);
  // Entry positions follow from the container: container k has its encryption entry at 2k and its
  // signature entry at 2k+1. C-rsa is k = 1, so index 2 is empty and index 3 holds its
  // certificate.
  EXPECT_FALSE(entries[2]->certificate);  // C-rsa has no encryption certificate
  EXPECT_TRUE(entries[3]->HasCertificate());
  for (size_t i = 4; i < 8; ++i) EXPECT_FALSE(entries[i]->certificate) << i;
  EXPECT_EQ(operation->GetAllCertCount(), 3);
  EXPECT_EQ(Count("SKF_OpenContainer"), Count("SKF_CloseContainer"));
}

TEST(SkfOperation, CertificateTextsAndSearch) {
  LoadStandardToken();
  auto operation = Loaded();
  std::string base64 = operation->GetAllCertBase64("|");
  // Three certificates need two separators, so none follows the last one.
  EXPECT_EQ(std::count(base64.begin(), base64.end(), '|'), 2);
  // Signature certificates only; the last certificate is C-rsa's signature, so no separator at the end.
  std::u16string info = operation->GetAllCertGivenInfo(u"#");
  EXPECT_EQ(info.find(Certs().encSm2Serial), std::u16string::npos);
  EXPECT_EQ(info.rfind(u"RSA"), info.size() - 3);
  // Each item starts with the serial and the subject, joined by '&', and the first signature
  // certificate opens the text.
  EXPECT_EQ(info.find(Certs().signSm2Serial + u"&" + Certs().signSm2Subject + u"&"), 0u);
  EXPECT_TRUE(operation->ExistCertSerialNumber(Certs().signRsaSerial));
  // Adding 32 turns 'A' to 'F' into lower case. The search compares exactly, so callers have to
  // pass the serial in upper-case hex.
  std::u16string lower = Certs().signSm2Serial;
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'F') ? c + 32 : c;
  EXPECT_FALSE(operation->ExistCertSerialNumber(lower));
  EXPECT_EQ(operation->FindCertForVerifyPin(Certs().encSm2Serial), 0);
  // The same missing serial gives 2017 when looking for a PIN check and 2019 when looking for a
  // PIN change.
  EXPECT_EQ(operation->FindCertForVerifyPin(u"00"), 2017);
  EXPECT_EQ(operation->FindCertForChangePin(u"00"), 2019);
  EXPECT_EQ(Count("SKF_ConnectDev"), Count("SKF_DisConnectDev"));
}

TEST(SkfOperation, PinOperations) {
  LoadStandardToken();
  auto operation = Loaded();
  int retries = -1;
  EXPECT_EQ(operation->VerifyUserPin("bad", &retries), 2029);
  // The wrong PIN cost one attempt: the count is 5 here and back at 6 after the successful change
  // below.
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(operation->VerifyUserPin("12345678", &retries), 0);

  retries = -1;
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(Certs().signRsaSerial, u"12345678", u"22222222", &retries), 0);
  EXPECT_EQ(retries, 6);  // stored on success too
  // A wrong old PIN gives 2021, while a serial without a certificate gives 2019 even though the
  // old PIN is right, because no PIN is tried.
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(Certs().signRsaSerial, u"bad", u"3", &retries), 2021);
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(u"77", u"22222222", u"3", &retries), 2019);

  // Another token's serial: no device answers to it and the PIN stays.
  EXPECT_EQ(operation->InitKeyUserPin("SN-9999", "88888888", "44444444", nullptr), 2008);
  EXPECT_EQ(App().userPin, "22222222");
  // A wrong administrator PIN gives 2027 when the token is chosen by serial; InitUserPin reports
  // its failure further down as 2028.
  EXPECT_EQ(operation->InitKeyUserPin("SN-0001", "bad", "44444444", &retries), 2027);
  EXPECT_EQ(operation->InitKeyUserPin("SN-0001", "88888888", "44444444", nullptr), 0);
  EXPECT_EQ(operation->VerifyUserPin("44444444", nullptr), 0);
  EXPECT_EQ(operation->InitUserPin("88888888", "55555555", nullptr), 0);
  EXPECT_EQ(App().userPin, "55555555");

  // The administrator PIN is correct in the next call, so the code comes from the failing library
  // function alone.
  FailCall("SKF_UnblockPIN", 0x0A000001);
  EXPECT_EQ(operation->InitUserPin("88888888", "6", nullptr), 2028);
}

TEST(SkfOperation, EmptyContainersByTheStrictTest) {
  LoadStandardToken();
  App().containers.push_back(Container{"C-notfound"});
  App().containers.back().signQueryCode = 0x0A00001C;  // GM/T 0016's "certificate not found"
  App().containers.push_back(Container{"C-failing"});
  App().containers.back().signQueryCode = 0x0A000001;
  auto operation = Loaded();
  // The three are C-empty1, C-empty2 and C-notfound. C-failing is not counted because an
  // unexplained error says nothing about its contents.
  EXPECT_EQ(operation->GetEmptyContainer(), 3);

  int deleted = -1, retries = -1;
  // Both outputs started at -1: a wrong PIN sets the deleted count to 0 and stores the retries
  // left, and all six containers stay.
  EXPECT_EQ(operation->DelEmptyContainer(u"bad", &deleted, &retries), 2025);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(ContainerNames().size(), 6u);

  // Lets the second deletion fail. The order is C-empty1, C-empty2, C-notfound, so the first and
  // third go and C-empty2 remains.
  FailCall("SKF_DeleteContainer", 0x0A000001, 2);
  // Answers 0 although one deletion failed, so only the deleted count tells a caller that
  // something was left behind.
  EXPECT_EQ(operation->DelEmptyContainer(u"12345678", &deleted, &retries), 0);
  EXPECT_EQ(deleted, 2);  // the failed deletion is not counted
  EXPECT_EQ(ContainerNames(), (std::vector<std::string>{"C-sm2", "C-rsa", "C-empty2", "C-failing"}));
}

TEST(SkfOperation, NoEmptyContainerGives2007) {
  LoadStandardToken();
  // Keeps the first two containers, C-sm2 and C-rsa, which both hold a certificate.
  App().containers.resize(2);
  auto operation = Loaded();
  int deleted = -1;
  EXPECT_EQ(operation->DelEmptyContainer(u"12345678", &deleted, nullptr), 2007);
  EXPECT_EQ(deleted, 0);
  // For the same state this call answers 2033, where DelEmptyContainer answers 2007.
  EXPECT_EQ(operation->DelNullContainers(), 2033);
}

TEST(SkfOperation, DelNullContainersKeepsContainersWhoseQueryFailed) {
  LoadStandardToken();
  App().containers.push_back(Container{"C-failing"});
  App().containers.back().signQueryCode = 0x0A000001;  // token pulled or a transient error
  auto operation = Loaded();
  EXPECT_EQ(operation->DelNullContainers(), 0);
  // The two empty containers are gone, and the one that could not be queried stays, since deleting
  // it might destroy a key in use.
  EXPECT_EQ(ContainerNames(), (std::vector<std::string>{"C-sm2", "C-rsa", "C-failing"}));
}

TEST(SkfOperation, DelNullContainersReportsAFailureBeforeALaterEmptyApplication) {
  LoadStandardToken();
  Application second;
  second.name = "APP2";
  // Holds a certificate, so the second application has nothing to delete. Its harmless result must
  // not overwrite the 2030 from the failed deletion in the first application.
  second.containers = {Container{"D-full", Certs().signRsa, {}}};
  Devices()[0].applications.push_back(second);
  FailCall("SKF_DeleteContainer", 0x0A000001, 1);
  auto operation = Loaded();
  EXPECT_EQ(operation->DelNullContainers(), 2030);
}

TEST(SkfOperation, DelKeyContainer) {
  LoadStandardToken();
  auto operation = Loaded();
  EXPECT_EQ(operation->DelKeyContainer("C-empty1"), 0);
  // A missing name gives 2030 and removes nothing, which leaves three of the four containers.
  EXPECT_EQ(operation->DelKeyContainer("C-missing"), 2030);
  EXPECT_EQ(ContainerNames().size(), 3u);
}

TEST(SkfOperation, MalformedListsAndSizesAreReadWithinTheirLength) {
  LoadStandardToken();
  auto operation = Loaded();
  // Device list without its final empty name, and with a second name cut off.
  SetRawList("SKF_EnumDev", {'D', 'e', 'v', '1', 0, 'D', 'e', 'v'}, 8);
  // Only Dev1 counts: the second name has no terminating zero inside the 8 bytes and is dropped.
  EXPECT_EQ(operation->GetDevCount(), 1);
  // A size far beyond the data.
  SetRawList("SKF_EnumDev", {'D', 'e', 'v', '1', 0, 0}, 4096);
  // Reading ends at the empty name and not at the claimed 4096 bytes, which would go far past the
  // six that were given.
  EXPECT_EQ(operation->GetDevCount(), 1);
  // A container list with no zero at all.
  SetRawList("SKF_EnumContainer", {'C', '-', 's', 'm', '2'}, 5);
  // Without a terminator there is no complete name, so no container is opened and no certificate
  // is found.
  EXPECT_EQ(operation->GetAllCertCount(), 0);
  // A certificate reported above 64 KiB counts as none.
  LoadStandardToken();
  // containers[1] is C-rsa with its single certificate. 70000 exceeds 65536, so the count falls
  // from 3 to 2 and its serial can no longer be found.
  App().containers[1].reportedSize = 70000;
  EXPECT_EQ(operation->GetAllCertCount(), 2);
  EXPECT_FALSE(operation->ExistCertSerialNumber(Certs().signRsaSerial));
}

TEST(SkfOperation, ListenerEventsAndStop) {
  LoadStandardToken();
  auto operation = Loaded();
  ASSERT_EQ(operation->StartListenKey(), 0);
  // Only one listener may run for an operation; a second start is refused and the first goes on.
  EXPECT_EQ(operation->StartListenKey(), 2005);
  PushEvent("Dev1", 1);
  // A second wait means the thread has finished with the first event, so the change can be read
  // below without a race.
  ASSERT_TRUE(testwait::WaitUntil([] { return WaitCount() >= 2; })) << "the listener did not wait again";
  // Other calls run while the next wait is pending.
  EXPECT_EQ(operation->GetDevCount(), 1);
  EXPECT_EQ(operation->ListenKeyDevEventChange(), 2015);
  // The thread is blocked in its next wait at this point, so the stop has to cancel that wait
  // before it can join the thread.
  EXPECT_EQ(operation->StopListenKey(), 0);
  EXPECT_EQ(operation->StopListenKey(), 2005);
}

TEST(SkfOperation, ListenerChangeIsReadOnce) {
  LoadStandardToken();
  auto operation = Loaded();
  ASSERT_EQ(operation->StartListenKey(), 0);
  PushEvent("Dev1", 2);
  ASSERT_TRUE(testwait::WaitUntil([] { return WaitCount() >= 2; })) << "the listener did not wait again";
  EXPECT_EQ(operation->ListenKeyDevEventChange(), 2015);
  EXPECT_EQ(operation->ListenKeyDevEventChange(), 0);
  // The change flag and the plug code are cleared separately: reading the flag twice above has
  // left the code 2 in place, and only this read resets it.
  EXPECT_EQ(operation->GetPlugState(), 2);
  EXPECT_EQ(operation->GetPlugState(), 0);
}

TEST(SkfOperation, ACancelSentBeforeTheWaitIsRepeated) {
  LoadStandardToken();
  // Makes the fake drop a cancel that arrives before the thread has begun to wait. Stopping right
  // after starting is likely to hit that moment, and a single cancel would then leave the stop
  // waiting.
  LoseEarlyCancel(true);
  auto operation = Loaded();
  ASSERT_EQ(operation->StartListenKey(), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(operation->StopListenKey(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // ends, with room for a busy machine
}

TEST(SkfOperation, AFailingWaitDoesNotSpin) {
  LoadStandardToken();
  FailWaits(0x0A000001);
  auto operation = Loaded();
  ASSERT_EQ(operation->StartListenKey(), 0);
  // Half a second is enough for a loop without a pause to make far more than two calls, so the low
  // count shows that the listener rests after a failed wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(WaitCount(), 2);
  // The stop still answers 0, so the pause after a failure does not keep the thread from ending.
  EXPECT_EQ(operation->StopListenKey(), 0);
}

TEST(SkfOperation, WithoutTheEventPairNoListenerStarts) {
  SM2Operation operation(2);
  // Loading succeeds without the event functions because only listening needs them. The start then
  // answers 2007, and the stop 2005 as no listener exists.
  ASSERT_EQ(operation.Initilize("skfkey", SKF_FAKE_NOEVENTS_PATH, ""), 0);
  EXPECT_EQ(operation.StartListenKey(), 2007);
  EXPECT_EQ(operation.StopListenKey(), 2005);
}
