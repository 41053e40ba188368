/*
 * Reads the text line by line as a small state machine. The flags inElement_, inComment_ and
 * inQuote_ carry an open construct from one line to the next, and ParseLine uses them to decide
 * how the next characters are read. Attributes gather in attributes_ and reach the store only when
 * EndElement sees the closing ">", so an unfinished element leaves nothing behind.
 */
#include "signcom/config/ConfigTextParser.h"

#include <algorithm>

namespace signcom {

namespace {

// With nothing but blanks left the search gives npos, and min turns that into the full size, so
// rest becomes empty.
void SkipBlanks(std::string_view& rest) { rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t"))); }

// Drops blanks inside the name as well as around it: "key Name " becomes "keyName".
std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool ConfigTextParser::Parse(const std::string& text, ConfigStore& store) {
  store.clear();
  std::string_view bytes(text.data(), std::min(text.size(), text.find('\0')));
  ConfigTextParser parser(store);
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
    if (!parser.ParseLine(bytes.substr(start, end - start))) return false;
  }
  // Elements completed earlier stay in the store even when this, or a failing line, makes the
  // result false.
  return !parser.inElement_ && !parser.inComment_ && !parser.inQuote_;
}

bool ConfigTextParser::ParseLine(std::string_view rest) {
  if (inQuote_) {
    if (!ContinueQuote(rest)) return true;
    if (failed_) return false;
  }
  while (!rest.empty()) {
    if (inComment_) {
      size_t close = rest.find("*/");
      if (close == std::string_view::npos) return true;
      rest.remove_prefix(close + 2);
      inComment_ = false;
      continue;
    }
    SkipBlanks(rest);
    if (rest.empty() || StartsWith(rest, "#") || StartsWith(rest, "//")) return true;
    if (StartsWith(rest, "/*")) {
      rest.remove_prefix(2);
      inComment_ = true;
      continue;
    }
    if (!inElement_) {
      // Outside an element, text before the next "<" is skipped, and a line without one is
      // ignored.
      size_t open = rest.find('<');
      if (open == std::string_view::npos) return true;
      rest.remove_prefix(open + 1);
      if (!StartElement(rest)) return false;
      continue;
    }
    if (!ElementPiece(rest)) return true;
  }
  return true;
}

// A quoted value that runs over lines: whole lines join it with "\n" until a line with a quote.
bool ConfigTextParser::ContinueQuote(std::string_view& rest) {
  size_t close = rest.find('"');
  if (close == std::string_view::npos) {
    quoted_.append(rest).append("\n");
    return false;
  }
  quoted_.append(rest.substr(0, close));
  rest.remove_prefix(close + 1);
  inQuote_ = false;
  // A value over several lines needs its attribute name.
  if (pendingName_.empty()) failed_ = true;
  StoreValue(quoted_);
  quoted_.clear();
  return true;
}

bool ConfigTextParser::StartElement(std::string_view& rest) {
  // The name ends at a space, not at a tab: "KeyCount count=..." gives the element KeyCount and
  // leaves the attributes in rest.
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return false;
  element_ = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  attributes_.clear();
  pendingName_.clear();
  inElement_ = true;
  return true;
}

// Each search stops at what the piece consumes (or the line ends), so a line is read in linear time.
bool ConfigTextParser::ElementPiece(std::string_view& rest) {
  // Whatever follows the ">" on the same line is not read.
  if (StartsWith(rest, ">")) {
    EndElement();
    return false;
  }
  size_t quote = rest.find('"');
  // Looked for only before the first quote, so an "=" inside a value is not taken for a separator:
  // a="x=1" stores x=1 under a.
  size_t equals = rest.substr(0, quote).find('=');
  if (equals != std::string_view::npos) {
    pendingName_ = WithoutBlanks(rest.substr(0, equals));
    rest.remove_prefix(equals + 1);
    // Found again because removing the name shifted the positions in rest.
    quote = rest.find('"');
  }
  if (quote == std::string_view::npos) {
    if (rest.find('>') != std::string_view::npos) EndElement();
    return false;
  }
  size_t close = rest.find('"', quote + 1);
  if (close == std::string_view::npos) {
    quoted_.assign(rest.substr(quote + 1)).append("\n");
    inQuote_ = true;
    return false;
  }
  StoreValue(rest.substr(quote + 1, close - quote - 1));
  rest.remove_prefix(close + 1);
  return true;
}

void ConfigTextParser::StoreValue(std::string_view value) {
  // A value without a name is dropped, and a repeated attribute keeps its last value.
  if (!pendingName_.empty()) attributes_[pendingName_] = ConfigValue::FromText(std::string(value));
  pendingName_.clear();
}

void ConfigTextParser::EndElement() {
  // A repeated element replaces the earlier one as a whole; their attributes are not merged.
  store_[element_] = attributes_;
  attributes_.clear();
  element_.clear();
  pendingName_.clear();
  inElement_ = false;
}

}  // namespace signcom
