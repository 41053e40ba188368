/*
 * Gives tests an in-memory back-end and the configuration that leads the control to it. The first
 * call of Backend() installs a maker for the test interface type, and the objects it makes read
 * their devices, entries and result codes from the one shared table. A test therefore has to call
 * Backend() before such an object is needed, and has to reset the table itself, since it lasts for
 * the whole process. WriteKeyInfo and KeyBlock produce the keyinfo.conf text and the registry path
 * by which it is found.
 */
#include "TestOperation.h"

#include "certactivex/operation/OperationFactory.h"
#include "platform/registry.h"

namespace certactivex_test {

namespace {

using certactivex::KeyCertEntry;
using certactivex::KeyCertList;

class TestOperation : public certactivex::Operation {
 public:
  explicit TestOperation(int type) : Operation(type) { ++Backend().live; }
  ~TestOperation() override { --Backend().live; }
  int OpenDev() override { return static_cast<int>(Backend().devices.size()); }
  // Appends to the list without clearing it and returns its full size, so entries without a
  // certificate are counted as well.
  int GetAllCert(KeyCertList* entries) override {
    for (const TestEntry& source : Backend().entries) {
      auto entry = std::make_unique<KeyCertEntry>();
      entry->device = {source.serial, source.label, source.container};
      // With an empty der the certificate pointer stays null, which marks the entry as having
      // none.
      if (!source.der.empty())
        entry->certificate = std::make_unique<CCertificate>(source.der.data(), static_cast<DWORD>(source.der.size()),
                                                            nullptr);
      entries->push_back(std::move(entry));
    }
    return static_cast<int>(entries->size());
  }
  int EnumAllCertCallback(certactivex::CertEntryCallback callback) override { return EnumEntries(callback); }
  std::vector<certactivex::KeyDeviceInfo> GetKeyEquipmentInfo() override { return Backend().devices; }
  // Writes retries on success too and needs a valid pointer, whereas InitUserPin never touches its
  // own.
  int VerifyUserPin(const std::string&, int* retries) override {
    ++Backend().pinCalls;
    *retries = Backend().retries;
    return Backend().verifyCode;
  }
  int InitUserPin(const std::string&, const std::string&, int*) override {
    ++Backend().pinCalls;
    return Backend().verifyCode;
  }
};

}  // namespace

TestBackEnd& Backend() {
  // The static initialiser runs once, even with several threads. The table is never deleted, so a
  // back-end destroyed late in process exit can still lower the live count.
  static TestBackEnd* backend = [] {
    certactivex::SetOperationMaker(kTestInterface,
                                   [](int type) { return std::unique_ptr<certactivex::Operation>(new TestOperation(type)); });
    return new TestBackEnd();
  }();
  return *backend;
}

void WriteKeyInfo(const std::string& content, bool perUser) {
  std::string folder = cert_test::TestRoot() + (perUser ? "/user" : "/control");
  cert_test::RunCommand("mkdir -p '" + folder + "'");
  cert_test::WriteFile(folder + "/keyinfo.conf", content);
  // Nothing is written at this DLL path; it only has to name the folder that holds keyinfo.conf.
  std::u16string path = cert_test::Wide(folder + "/QivoCertActiveX.dll");
  HKEY key = nullptr;
  std::u16string server = u"CLSID\\{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}\\InprocServer32";
  if (perUser) server = u"Software\\Classes\\" + server;
  RegCreateKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  // The null name sets the key's default value. The size is in bytes and includes the terminator:
  // a path of 10 characters gives (10 + 1) * 2 = 22.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// n only numbers the tag, so it should match the block's place under KeyCount. The state is fixed
// at "1".
std::string KeyBlock(int n, const std::string& name, int type, const std::string& csp, const std::string& dll) {
  return "<KeyInfo_" + std::to_string(n) + " \n keyTypeName = \"" + name + "\"\n keyDllName = \"" + dll +
         "\"\n interfaceType = \"" + std::to_string(type) + "\"\n regeditCsp = \"" + csp + "\"\n state = \"1\"\n>\n";
}

}  // namespace certactivex_test
