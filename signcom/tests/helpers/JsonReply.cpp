#include "signcom/tests/helpers/JsonReply.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>

#include "platform/codepage.h"
#include "testing/json/PageJson.h"

namespace signcom_test {

Json::Value ParseJson(const std::string& json) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &value, &errors))
    ADD_FAILURE() << "not JSON: " << json << " (" << errors << ")";
  else if (!pagejson::PageReadsJson(json, errors))
    ADD_FAILURE() << "a page does not read it as JSON: " << json << " (" << errors << ")";
  return value;
}

std::string GbkOf(const std::string& utf8) {
  return platform::WideToMultiByte(CP_ACP, platform::MultiByteToWide(CP_UTF8, utf8));
}

}  // namespace signcom_test
