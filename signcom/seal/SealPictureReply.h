// The seal service's decrypted reply and the seal answer made of it.
#pragma once

#include <string>
#include <vector>

namespace signcom {

struct SealPictureItem {
  std::string sealBase64;
  std::string size;
  std::string width;
  std::string height;
  std::string sealName;  // ANSI
};

class SealPictureReply {
 public:
  // Reads the reply text; false when it is not a JSON object with a numeric "code", or when a
  // successful reply's "data" is neither missing, null nor an array. error gets the reader's message.
  bool Parse(const std::string& text, std::string& error);

  // {"code":200,"data":[...] or null,"msg":M}, compact.
  std::string SealAnswer() const;

  std::string text;
  int code = 0;
  std::string msg;  // ANSI
  std::vector<SealPictureItem> items;
};

}  // namespace signcom
