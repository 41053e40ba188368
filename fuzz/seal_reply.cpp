// The seal service's decrypted reply: any text read into a seal answer, which is JSON again.
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/fuzz_check.h"
#include "signcom/seal/SealPictureReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  signcom::SealPictureReply reply;
  std::string error;
  if (!reply.Parse(text, error) || reply.code != 200) return 0;
  std::string answer = reply.SealAnswer();
  Json::Value value;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  // The answer carries ANSI texts; it is JSON whenever they hold no control bytes.
  bool parsed = reader->parse(answer.data(), answer.data() + answer.size(), &value, &errors);
  if (parsed) FUZZ_CHECK(value["code"].asInt() == 200 && (value["data"].isNull() || value["data"].isArray()));
  return 0;
}
