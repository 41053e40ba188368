// A private configuration root for the service, session and process tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

class SystemRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes a logind session state file under the root.
  void WriteSession(const std::string& id, const std::string& content);
  std::string root_;
};

std::string ReadWholeFile(const std::string& path);
