/*
 * Converts the ANSI answer to UTF-8 by way of wide characters, because Boost.JSON reads UTF-8,
 * then passes on the parser's verdict.
 */
#include "testing/json/PageJson.h"

#include <boost/json/parse.hpp>

#include "platform/codepage.h"
#include "signcom/text/TextUtil.h"

namespace pagejson {

bool PageReadsJson(const std::string& answer, std::string& error) {
  std::string utf8 = platform::WideToMultiByte(CP_UTF8, signcom::AnsiToWide(answer));
  boost::system::error_code code;
  boost::json::parse(utf8, code);
  if (!code) return true;
  error = code.message();
  return false;
}

}  // namespace pagejson
