#include "signcom/config/ConfigTextParser.h"

namespace signcom {

namespace {

void SkipBlanks(std::string& rest) { rest.erase(0, rest.find_first_not_of(" \t")); }

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool ConfigTextParser::Parse(const std::string& text, ConfigStore& store) {
  store.clear();
  std::string bytes = text.substr(0, text.find('\0'));
  ConfigTextParser parser(store);
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    if (!parser.ParseLine(bytes.substr(start, end - start))) return false;
  }
  return !parser.inElement_ && !parser.inComment_ && !parser.inQuote_;
}

bool ConfigTextParser::ParseLine(std::string rest) {
  if (inQuote_) {
    if (!ContinueQuote(rest)) return true;
    if (failed_) return false;
  }
  while (!rest.empty()) {
    if (inComment_) {
      size_t close = rest.find("*/");
      if (close == std::string::npos) return true;
      rest.erase(0, close + 2);
      inComment_ = false;
      continue;
    }
    SkipBlanks(rest);
    if (rest.empty() || StartsWith(rest, "#") || StartsWith(rest, "//")) return true;
    if (StartsWith(rest, "/*")) {
      rest.erase(0, 2);
      inComment_ = true;
      continue;
    }
    if (!inElement_) {
      size_t open = rest.find('<');
      if (open == std::string::npos) return true;
      if (!StartElement(rest.erase(0, open + 1))) return false;
      continue;
    }
    if (!ElementPiece(rest)) return true;
  }
  return true;
}

// A quoted value that runs over lines: whole lines join it with "\n" until a line with a quote.
bool ConfigTextParser::ContinueQuote(std::string& rest) {
  size_t close = rest.find('"');
  if (close == std::string::npos) {
    quoted_ += rest + "\n";
    return false;
  }
  quoted_ += rest.substr(0, close);
  rest.erase(0, close + 1);
  inQuote_ = false;
  // A value over several lines needs its attribute name.
  if (pendingName_.empty()) failed_ = true;
  StoreValue(quoted_);
  quoted_.clear();
  return true;
}

bool ConfigTextParser::StartElement(std::string& rest) {
  size_t blank = rest.find(' ');
  if (blank == std::string::npos) return false;
  element_ = rest.substr(0, blank);
  rest.erase(0, blank + 1);
  attributes_.clear();
  pendingName_.clear();
  inElement_ = true;
  return true;
}

bool ConfigTextParser::ElementPiece(std::string& rest) {
  if (StartsWith(rest, ">")) {
    EndElement();
    return false;
  }
  size_t equals = rest.find('=');
  size_t quote = rest.find('"');
  if (equals != std::string::npos && (quote == std::string::npos || equals < quote)) {
    pendingName_ = WithoutBlanks(rest.substr(0, equals));
    rest.erase(0, equals + 1);
    quote = rest.find('"');
  }
  if (quote == std::string::npos) {
    if (rest.find('>') != std::string::npos) EndElement();
    return false;
  }
  size_t close = rest.find('"', quote + 1);
  if (close == std::string::npos) {
    quoted_ = rest.substr(quote + 1) + "\n";
    inQuote_ = true;
    return false;
  }
  StoreValue(rest.substr(quote + 1, close - quote - 1));
  rest.erase(0, close + 1);
  return true;
}

void ConfigTextParser::StoreValue(const std::string& value) {
  if (!pendingName_.empty()) attributes_[pendingName_] = ConfigValue::FromText(value);
  pendingName_.clear();
}

void ConfigTextParser::EndElement() {
  store_[element_] = attributes_;
  attributes_.clear();
  element_.clear();
  pendingName_.clear();
  inElement_ = false;
}

}  // namespace signcom
