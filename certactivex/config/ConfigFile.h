// Reader of the block-structured text of keyinfo.conf: "<name " opens a block, key = "value" settings
// follow, ">" closes it; "#", "//" and "/* */" comments where a line's unread rest begins.
#pragma once

#include <string>
#include <unordered_map>

#include "certactivex/config/ConfigValue.h"

namespace certactivex {

class ConfigFile {
 public:
  using Settings = std::unordered_map<std::string, ConfigValue>;

  // Empties the blocks and reads the file (an ANSI path); true when read to its end without error.
  bool SetSource(const char* path);
  // Empties the blocks and reads text (up to its first zero byte) as the file's content.
  bool SetText(const std::string& content);

  std::string GetText(const std::string& block, const std::string& key, const std::string& fallback) const;
  long GetNumber(const std::string& block, const std::string& key, long fallback) const;
  const std::unordered_map<std::string, Settings>& Blocks() const { return blocks_; }

 private:
  const ConfigValue* Find(const std::string& block, const std::string& key) const;

  std::unordered_map<std::string, Settings> blocks_;
};

}  // namespace certactivex
