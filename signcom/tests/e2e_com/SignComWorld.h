// The world of the signing object's script-host tests: a private configuration root with the fake
// toolkit registered over its token, a module folder holding a copy of the signing module with
// keydefault.conf, ServerInfo.ini and the fake SKF library under the two token-library names, and the
// fake signing server, seal and stamp services and callback receiver on loopback.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/com/com_test_support.h"
#include "testing/servers/CallbackReceiver.h"
#include "testing/servers/CryptoResponder.h"
#include "testing/servers/FakeSealService.h"
#include "testing/servers/FakeSignServer.h"

namespace signcom_e2e {

// The folder of a module copy, ending in "/"; velkaSetup is the fake's setup file for velka_brio.dll
// (empty: no velka_brio.dll at all).
struct ModuleFolder {
  std::string dir;
  std::string velkaSetup;
};

// What openssl says of the toolkit token's certificates.
struct TokenFacts {
  std::string scDN, scIssuer, scSerial, scBegin, scEnd, scBase64, scName;
  std::string sm2DN, sm2Serial;
};

class SignComWorld : public comtest::RootFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the module folder, registers the copy there and removes XMLparam.txt.
  void PlaceModule(const ModuleFolder& folder);
  // Runs the script through the script host (page mode) on the registered module.
  comtest::HostRun Run(const std::string& script);

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string Token(const std::string& name) const { return root_ + "/token/" + name; }
  std::string Url(const fakeserver::FakeSignServer& server) const { return "http://127.0.0.1:" + server.PortText(); }
  std::string Write(const std::string& name, const std::string& bytes) const;
  // A time-stamp token over data from the responder's authority, Base64.
  std::string StampToken(const std::string& data) const;
  // openssl ts -verify of a Base64 token over data: "verified\n" when it verifies.
  std::string VerifyStamp(const std::string& data, const std::string& tokenBase64) const;
  // openssl cms -verify of Base64 or DER signed data against the token's CA; the content, or
  // "<not verified>".
  std::string SignedContent(const std::string& signature, bool der) const;

  std::string moduleDir_;
  TokenFacts facts_;
  fakeserver::CryptoResponder crypto_;
  std::unique_ptr<fakeserver::FakeSealService> seal_;
  fakeserver::FakeSignServer main_;      // the page's server and the web services
  fakeserver::FakeSignServer fallback_;  // the server ServerInfo.ini names
  fakeserver::CallbackReceiver callback_;
};

std::string Shell(const std::string& command);
std::string Base64(const std::string& bytes);
std::string Unbase64(const std::string& text);
std::string ReadFile(const std::string& path);

}  // namespace signcom_e2e
