// Replies of the signing server as tests read them.
#pragma once

#include <json/value.h>

#include <string>

namespace signcom_test {

// The JSON text parsed (a test failure when it is not JSON, or not JSON as a web page reads it).
Json::Value ParseJson(const std::string& json);
// UTF-8 text in the ANSI code page (GBK), as replies carry it.
std::string GbkOf(const std::string& utf8);

}  // namespace signcom_test
