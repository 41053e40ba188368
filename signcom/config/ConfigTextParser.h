// Reader of keydefault.conf's element-and-attribute text: <Name attr="value" ...> with "#", "//" and
// "/* */" comments. Lines end at "\n"; text after the last "\n" is not read.
#pragma once

#include <string>
#include <string_view>

#include "signcom/config/ConfigStore.h"

namespace signcom {

class ConfigTextParser {
 public:
  // Fills store with the elements completed in text (cut at its first zero byte); false when an element
  // name has no blank after it, or an element, comment or quoted value is left open.
  static bool Parse(const std::string& text, ConfigStore& store);

 private:
  explicit ConfigTextParser(ConfigStore& store) : store_(store) {}
  // Each step moves rest past what it consumed.
  bool ParseLine(std::string_view rest);
  bool StartElement(std::string_view& rest);
  // False while the value stays open (the line is used up).
  bool ContinueQuote(std::string_view& rest);
  // One piece inside an element; false ends the line.
  bool ElementPiece(std::string_view& rest);
  void StoreValue(std::string_view value);
  void EndElement();

  ConfigStore& store_;
  bool inElement_ = false;
  bool inComment_ = false;
  bool inQuote_ = false;
  bool failed_ = false;
  std::string element_;
  ConfigAttributes attributes_;
  std::string pendingName_;
  std::string quoted_;
};

}  // namespace signcom
