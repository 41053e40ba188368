// A registry script parsed into keys and values (grammar in platform/com_registrar.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform {
namespace com {

struct ScriptValue {
  std::u16string name;  // empty: the default value
  DWORD type;
  std::vector<BYTE> data;
};

enum class KeyMark { kNone, kNoRemove, kForceRemove, kDelete };

struct ScriptKey {
  KeyMark mark = KeyMark::kNone;
  std::u16string name;
  bool hasDefault = false;
  ScriptValue defaultValue;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> keys;
};

struct ScriptRoot {
  HKEY root;
  bool classes;  // HKEY_CLASSES_ROOT
  std::vector<ScriptKey> keys;
};

// Parses the whole script, replacing %NAME% (names ignore case; keys of `replacements` are upper case)
// and %% inside names and values. False for a malformed script or an unknown replacement.
bool ParseRegistryScript(const std::u16string& text, const std::map<std::u16string, std::u16string>& replacements,
                         std::vector<ScriptRoot>* roots);

}  // namespace com
}  // namespace platform
