// Check shared by the targets of the signing module's answers: a web page reads the answer as JSON.
#pragma once

#include <cstdio>
#include <string>

#include "common/fuzz_check.h"
#include "testing/json/PageJson.h"

namespace fuzz {

inline void CheckPageReadsJson(const std::string& answer) {
  std::string error;
  if (pagejson::PageReadsJson(answer, error)) return;
  std::fprintf(stderr, "not JSON for a page (%s): %s\n", error.c_str(), answer.c_str());
  FUZZ_CHECK(false);
}

}  // namespace fuzz
