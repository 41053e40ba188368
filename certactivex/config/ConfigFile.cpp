/*
 * Turns block-structured text into a map of blocks, each a map of settings, and answers lookups in
 * it. Loading a file reads its bytes whole and passes them to the text loader, which runs a parser
 * made for that one text. The parser goes line by line but keeps its state between lines, so
 * comments, blocks and values may span several. A block enters the result when its closing mark is
 * read, so blocks finished before an error stay there although loading returns false.
 */
#include "certactivex/config/ConfigFile.h"

#include <fstream>
#include <iterator>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/debuglog/DebugLog.h"

namespace certactivex {

namespace {

using deridodazuv::WriteDebugLog;

// The reader's state across lines.
class ConfigParser {
 public:
  explicit ConfigParser(std::unordered_map<std::string, ConfigFile::Settings>* blocks) : blocks_(blocks) {}

  // False after an error, with its debug line written.
  bool Parse(const std::string& text) {
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      if (!Line(text.substr(start, end - start))) return false;
      start = end + 1;
      ++lineNumber_;
    }
    if (inBlock_) {
      WriteDebugLog("ConfigFile::SetSource handle any errors");
      return false;
    }
    if (inComment_) {
      WriteDebugLog("ConfigFile::SetSource in_multiline_comment");
      return false;
    }
    return true;
  }

 private:
  enum class Place { kKey, kAfterEquals, kValue };

  static size_t SkipBlanks(const std::string& line, size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at;
  }

  // At a point where a comment may begin: true when the rest of the line is used up by one (or a
  // "/*" opened), with *at past what the comment took.
  bool TakeComment(const std::string& line, size_t* at) {
    size_t pos = SkipBlanks(line, *at);
    if (line.compare(pos, 1, "#") == 0 || line.compare(pos, 2, "//") == 0) {
      *at = line.size();
      return true;
    }
    if (line.compare(pos, 2, "/*") == 0) {
      inComment_ = true;
      *at = pos + 2;
      return true;
    }
    *at = pos;
    return false;
  }

  // Past the end of an open "/*" comment; false when it runs past the line.
  bool LeaveComment(const std::string& line, size_t* at) {
    size_t close = line.find("*/", *at);
    if (close == std::string::npos) return false;
    inComment_ = false;
    *at = close + 2;
    return true;
  }

  bool Line(const std::string& line) {
    lastQuote_ = line.rfind('"');
    if (inBlock_ && place_ == Place::kKey) key_.clear();
    if (inBlock_ && place_ == Place::kAfterEquals && NewKeyOnLine(line)) place_ = Place::kKey;
    return Rest(line, 0);
  }

  // A key with its "=" before any quotation mark replaces a key still waiting for its value.
  static bool NewKeyOnLine(const std::string& line) {
    size_t equals = line.find('=');
    size_t quote = line.find('"');
    return equals != std::string::npos && (quote == std::string::npos || equals < quote);
  }

  // The rest of a line from at, in whatever state the reader is.
  bool Rest(const std::string& line, size_t at) {
    // Each pass either finishes the line or moves at past a comment or a stored setting, so one
    // line may hold several settings with comments between them.
    for (;;) {
      if (inComment_) {
        if (!LeaveComment(line, &at)) return true;
        continue;
      }
      if (!inBlock_) {
        if (TakeComment(line, &at)) {
          if (!inComment_) return true;
          continue;
        }
        return OpenBlock(line, at);
      }
      bool more = true;
      if (!BlockText(line, &at, &more)) return false;
      if (!more) return true;
    }
  }

  // Text before '<' is skipped, and a line without one is ignored. The name ends at the first
  // space on the same line: "<KeyInfo_1 " gives KeyInfo_1, while "<KeyInfo_1>" with no space after
  // it is an error. Calling Rest from here goes only one level deep, because closing a block ends
  // the reading of its line.
  bool OpenBlock(const std::string& line, size_t at) {
    size_t open = line.find('<', at);
    if (open == std::string::npos) return true;
    size_t blank = line.find(' ', open + 1);
    if (blank == std::string::npos) {
      WriteDebugLog("ConfigFile::SetSource find the name of the block first, though.");
      return false;
    }
    blockName_ = line.substr(open + 1, blank - open - 1);
    inBlock_ = true;
    place_ = Place::kKey;
    key_.clear();
    sawEquals_ = false;
    return Rest(line, blank + 1);
  }

  // Reads block text from *at; *more false when the line is used up.
  bool BlockText(const std::string& line, size_t* at, bool* more) {
    // A comment is looked for only where a key could start, so the "//" in a = "x//y" stays part
    // of the value.
    if (place_ == Place::kKey && key_.empty() && TakeComment(line, at)) {
      *more = inComment_;
      return true;
    }
    while (*at < line.size()) {
      char c = line[*at];
      ++*at;
      if (place_ == Place::kValue) {
        if (c != '"') {
          value_ += c;
          continue;
        }
        if (!StoreSetting()) return false;
        *more = true;
        return true;
      }
      if (c == '"') {
        if (!sawEquals_) key_.clear();
        place_ = Place::kValue;
        valueStartLine_ = lineNumber_;
        continue;
      }
      // Only a '>' after the line's last quotation mark closes the block; an earlier one joins the
      // key, or is skipped after "=".
      if (c == '>' && NoQuoteFrom(*at)) {
        CloseBlock();
        *more = false;
        return true;
      }
      // Whatever stands between "=" and the opening mark is dropped: a = 5 "7" stores the text 7.
      if (place_ == Place::kAfterEquals) continue;
      if (c == '=') {
        sawEquals_ = true;
        place_ = Place::kAfterEquals;
        continue;
      }
      // Blanks inside a key vanish, so "key Type" is stored as keyType.
      if (c != ' ' && c != '\t') key_ += c;
    }
    // The value goes on in the next line, so the line break that Parse cut off is put back.
    if (place_ == Place::kValue) value_ += '\n';
    *more = false;
    return true;
  }

  // True when no quotation mark of the current line lies at or after at.
  bool NoQuoteFrom(size_t at) const { return lastQuote_ == std::string::npos || lastQuote_ < at; }

  // A value with no "=" before it goes under the empty key. That is accepted when the value ends
  // on the line it began on, but a value spread over lines needs both a block name and a key. A
  // repeated key takes the later value.
  bool StoreSetting() {
    bool continued = valueStartLine_ != lineNumber_;
    if (continued && (blockName_.empty() || key_.empty())) {
      WriteDebugLog("ConfigFile::SetSource append the setting to the config block.");
      return false;
    }
    settings_[sawEquals_ ? key_ : std::string()] = ConfigValue::FromText(value_);
    key_.clear();
    value_.clear();
    sawEquals_ = false;
    place_ = Place::kKey;
    return true;
  }

  // A block whose name was used before replaces the earlier one whole; the two are not merged.
  // Moving from settings_ leaves its content unspecified, so it must be cleared before the next
  // block fills it.
  void CloseBlock() {
    (*blocks_)[blockName_] = std::move(settings_);
    settings_.clear();
    key_.clear();
    value_.clear();
    blockName_.clear();
    sawEquals_ = false;
    place_ = Place::kKey;
    inBlock_ = false;
  }

  std::unordered_map<std::string, ConfigFile::Settings>* blocks_;
  size_t lastQuote_ = std::string::npos;  // of the line being read
  ConfigFile::Settings settings_;
  std::string blockName_, key_, value_;
  bool inBlock_ = false, inComment_ = false, sawEquals_ = false;
  Place place_ = Place::kKey;
  size_t lineNumber_ = 0, valueStartLine_ = 0;
};

}  // namespace

bool ConfigFile::SetText(const std::string& content) {
  blocks_.clear();
  try {
    ConfigParser parser(&blocks_);
    return parser.Parse(content.substr(0, content.find('\0')));
  } catch (...) {
    WriteDebugLog("ConfigFile::SetSource had exports");
    return false;
  }
}

bool ConfigFile::SetSource(const char* path) {
  blocks_.clear();
  if (!path) return false;
  std::string content;
  try {
    std::ifstream file(deridodazuv::HostPathOfAnsi(path), std::ios::binary);
    if (!file) {
      WriteDebugLog("ConfigFile::SetSource open failed");
      return false;
    }
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (...) {
    WriteDebugLog("ConfigFile::SetSource had exports");
    return false;
  }
  return SetText(content);
}

// The pointer goes into blocks_ and must not be kept across SetText or SetSource, which empty it.
const ConfigValue* ConfigFile::Find(const std::string& block, const std::string& key) const {
  auto found = blocks_.find(block);
  if (found == blocks_.end()) return nullptr;
  auto setting = found->second.find(key);
  return setting == found->second.end() ? nullptr : &setting->second;
}

// The fallback stands in only for a missing block or key; a setting that is present returns its
// stored text, even if empty.
std::string ConfigFile::GetText(const std::string& block, const std::string& key, const std::string& fallback) const {
  const ConfigValue* value = Find(block, key);
  return value ? value->text : fallback;
}

long ConfigFile::GetNumber(const std::string& block, const std::string& key, long fallback) const {
  const ConfigValue* value = Find(block, key);
  return value ? value->number : fallback;
}

}  // namespace certactivex
