// A module folder for the token-manager tests, holding the fake SKF library under the names the
// signing object loads; helpers for the fake's devices and for waiting on the watcher thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "testing/skf_fake/FakeTokens.h"
#include "testing/wait/WaitUntil.h"

namespace token_test {

constexpr char kOxbryDll[] = "TarnCsp11_Oxbry.dll";
constexpr char kBrioDll[] = "velka_brio.dll";

class TokenFolder {
 public:
  TokenFolder();
  ~TokenFolder();
  // The folder, ending in "/".
  const std::string& Dir() const { return dir_; }
  // The linked fake (one state with the test's control) as the library of dllName.
  void LinkFake(const std::string& dllName);
  // A separate copy of library (its own, empty state) as the library of dllName.
  void CopyLibrary(const std::string& library, const std::string& dllName);

 private:
  std::string FileOf(const std::string& dllName) const;
  std::string dir_;
};

// A device with one application "APP1" holding the containers.
skffake::Device MakeDevice(const std::string& name, const std::string& serial,
                           std::vector<skffake::Container> containers);

// Polls ready until it holds or a deadline a busy machine holds passes.
inline bool Eventually(const std::function<bool()>& ready) { return testwait::WaitUntil(ready); }

// The reversed subject DN of a DER certificate, as the server posts it.
std::string ReversedSubject(const std::vector<uint8_t>& der);

}  // namespace token_test
