// A back-end for the tests (interface type 9): its devices and certificate entries come from a table
// the test fills, and it counts the PIN calls that reach it.
#pragma once

#include <string>
#include <vector>

#include "certactivex/operation/Operation.h"
#include "certificate/tests/helpers/CertFixtures.h"

namespace certactivex_test {

constexpr int kTestInterface = 9;

struct TestEntry {
  std::string serial, label, container;
  cert_test::Bytes der;  // empty: an entry without a certificate
};

struct TestBackEnd {
  std::vector<TestEntry> entries;
  std::vector<certactivex::KeyDeviceInfo> devices;
  int verifyCode = 0;
  int retries = 0;
  int pinCalls = 0;
  int live = 0;  // back-ends made and not yet destroyed
};

// The table of every back-end of the test type; installs the maker on first use.
TestBackEnd& Backend();

// A keyinfo.conf in a temporary folder, found through the path registered for the control's class
// (for the machine, or for the user under HKEY_CURRENT_USER\Software\Classes).
void WriteKeyInfo(const std::string& content, bool perUser = false);
// A block of keyinfo.conf.
std::string KeyBlock(int n, const std::string& name, int type, const std::string& csp = "", const std::string& dll = "");

}  // namespace certactivex_test
