// XML signature documents read by the SOF object's local XML reader, every item.
#include <cstdint>
#include <string>

#include "clientapi/api/sof/SofXmlSignature.h"
#include "common/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int item = 0; item <= 7; ++item) {
    std::string answer;
    const int rc = sofxml::ReadItem(text.c_str(), item, answer);
    FUZZ_CHECK(rc == 0 || rc == 1);
    FUZZ_CHECK(rc == 0 || answer.empty());
    FUZZ_CHECK(answer.size() <= size);
  }
  return 0;
}
