/*
 * Gives a test its own temporary directory, announced through TOKENSUITE_ROOT, and removes both
 * afterwards.
 */
#include "system_test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void SystemRootTest::SetUp() {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/system-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
}

void SystemRootTest::TearDown() {
  std::error_code error;
  // With an error code, a failed removal does not throw out of TearDown.
  std::filesystem::remove_all(root_, error);
  unsetenv("TOKENSUITE_ROOT");
}

void SystemRootTest::WriteSession(const std::string& id, const std::string& content) {
  std::filesystem::create_directories(root_ + "/run/systemd/sessions");
  std::ofstream(root_ + "/run/systemd/sessions/" + id) << content;
}

// A file that cannot be opened reads as an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
