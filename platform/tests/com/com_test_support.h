// Shared pieces of the COM tests: a private configuration root, registry reads, the test server's
// path and the script host run as a second process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace comtest {

// A fresh TOKENSUITE_ROOT for each test, removed afterwards.
class RootFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The key paths of a hive file ("HKEY_LOCAL_MACHINE"), as stored: "Software\Classes\CLSID"...
  std::set<std::string> HiveKeys(const std::string& hive) const;
  bool HiveExists(const std::string& hive) const;

  std::string root_;

 private:
  std::string oldRoot_;
  bool hadRoot_ = false;
};

// A string value of root\path (null name: the default); "<missing>" when absent.
std::u16string ReadText(HKEY root, const std::u16string& path, const char16_t* name = nullptr);
bool HasKey(HKEY root, const std::u16string& path);

// Paths from the environment that CTest sets.
std::string ProbePath();
std::string PlainModulePath();
std::string HostPath();

struct HostRun {
  int exit;
  std::string out;
  std::string err;
};
// Runs the script host with the arguments and extra environment entries ("NAME=value").
HostRun RunHost(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

}  // namespace comtest
