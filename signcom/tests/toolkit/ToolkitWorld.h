// The world of the toolkit wrapper tests, set up once per program: a private configuration root with
// the fake toolkit registered, its token made by the openssl command line, a module folder with
// keydefault.conf, and one wrapper over it that has created and initialised the component.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "signcom/toolkit/PexoWrap.h"

namespace toolkit_test {

// The message keydefault.conf gives for the toolkit's initialising code (UTF-8 there).
inline constexpr char kInitialisingUtf8[] = "组件初始化中，稍候";

struct ToolkitWorld {
  std::string root;
  std::string token;      // ends in "/"
  std::string moduleDir;  // ends in "/"
  signcom::PexoWrap* wrap = nullptr;
};

const ToolkitWorld& World();

// A wrapper over another module folder that never created a component.
signcom::PexoWrap& WrapWithoutToolkit();

// Hooks of the fake.
void ResetFake();
void FailNext(const char* op, int count, int32_t code, const char* utf8Message);
void FailHresult(const char* op, int count, int32_t hr);
void Delay(const char* op, int ms);
// Names of the calls since the last reset, in order.
std::vector<std::string> CallNames();
// Calls since the last reset, each its name and arguments.
std::vector<std::vector<std::string>> Calls();
std::string Libraries();
int MaxInFlight();

// A reply's JSON parsed; code, data and msg as stored (ANSI bytes).
Json::Value Parse(const std::string& json);
std::string Gbk(const std::string& utf8);
std::string Utf8(const std::string& gbk);
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
std::string Base64(const std::string& bytes);
std::string Unbase64(const std::string& text);

using Names = std::vector<std::string>;

// Tests against the world's wrapper, each starting with a clean fake.
class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFake(); }
  static signcom::PexoWrap& Wrap() { return *World().wrap; }
  static std::string Token(const char* file) { return World().token + file; }
  static std::string Path(const char* name) { return World().root + "/" + name; }
};

// An answer and the code and message (UTF-8) it should carry.
struct AnswerCase {
  std::string answer;
  int code;
  const char* msg;
};
void ExpectAnswers(const std::vector<AnswerCase>& cases);

}  // namespace toolkit_test
