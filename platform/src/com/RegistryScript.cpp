/*
 * Parses the text of a registry script into a tree of roots, keys and values, without touching the
 * registry. Tokenize first splits the whole text and expands the replacements in each token; then
 * a recursive descent through Parse, Body, Key and Value walks the tokens with the shared cursor
 * at_. Peek looks without moving, while Expect consumes a token even when it does not match, and a
 * mismatch ends the parse. A false from any step travels straight up to the caller; there is no
 * recovery.
 */
#include "RegistryScript.h"

#include "platform/codepage.h"

namespace platform {
namespace com {
namespace {

// Limits the recursion of Body and Key, so that a deeply nested script fails instead of exhausting
// the stack. A root's body has depth 0, so a body at depth 32 is still accepted and one at 33 is
// not.
constexpr int kMaxDepth = 32;

struct Token {
  std::u16string text;
  bool quoted;
};

struct RootName {
  const char16_t* name;
  HKEY root;
};
const RootName kRoots[] = {
    {u"HKCR", HKEY_CLASSES_ROOT},          {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKCU", HKEY_CURRENT_USER},          {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKLM", HKEY_LOCAL_MACHINE},         {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKU", HKEY_USERS},                  {u"HKEY_USERS", HKEY_USERS},
};

struct MarkName {
  const char16_t* name;
  KeyMark mark;
};
const MarkName kMarks[] = {
    {u"NoRemove", KeyMark::kNoRemove},
    {u"ForceRemove", KeyMark::kForceRemove},
    {u"Delete", KeyMark::kDelete},
};

std::u16string Upper(const std::u16string& text) {
  std::u16string out = text;
  for (auto& c : out) c = UpcaseUnit(c);
  return out;
}

// Quoted tokens never match, so 'val', 'Delete' or '}' in quotes can serve as plain names.
bool Is(const Token& t, const char16_t* word) { return !t.quoted && Upper(t.text) == Upper(word); }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool IsPunct(char16_t c) { return c == u'{' || c == u'}' || c == u'='; }

class Parser {
 public:
  Parser(const std::u16string& text, const std::map<std::u16string, std::u16string>& replacements)
      : text_(text), replacements_(replacements) {}

  // Roots finished before an error stay in the vector, so its content counts only when the result
  // is true.
  bool Parse(std::vector<ScriptRoot>* roots) {
    if (!Tokenize()) return false;
    while (at_ < tokens_.size()) {
      ScriptRoot root{};
      if (!RootOf(tokens_[at_++], &root) || !Expect(u"{") || !Body(&root.keys, nullptr, 0)) return false;
      roots->push_back(std::move(root));
    }
    return true;
  }

 private:
  // Expands one token in a single pass; inserted text is not scanned again, so a % inside a
  // replacement stays as it is. For example, 50%% gives 50%, while 50% fails for lack of a closing
  // %.
  bool Replace(const std::u16string& raw, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out->push_back(raw[i]);
        continue;
      }
      size_t end = raw.find(u'%', i + 1);
      if (end == std::u16string::npos) return false;
      if (end == i + 1) {
        out->push_back(u'%');
      } else {
        auto it = replacements_.find(Upper(raw.substr(i + 1, end - i - 1)));
        if (it == replacements_.end()) return false;
        *out += it->second;
      }
      i = end;
    }
    return true;
  }

  bool Tokenize() {
    size_t i = 0;
    while (i < text_.size()) {
      char16_t c = text_[i];
      if (IsBlank(c)) {
        ++i;
      } else if (c == u'\'') {
        std::u16string raw;
        for (++i;; ++i) {
          if (i >= text_.size()) return false;
          if (text_[i] == u'\'') {
            // A doubled quote stands for one quote: 'it''s' yields it's.
            if (i + 1 < text_.size() && text_[i + 1] == u'\'') {
              raw.push_back(u'\'');
              ++i;
              continue;
            }
            ++i;
            break;
          }
          raw.push_back(text_[i]);
        }
        if (!Push(raw, true)) return false;
      } else {
        // An unquoted token runs to the next blank, so braces and = must be set apart from it:
        // key{ is one token, not two. A quote inside such a token is an ordinary character.
        size_t start = i;
        while (i < text_.size() && !IsBlank(text_[i])) ++i;
        if (!Push(text_.substr(start, i - start), false)) return false;
      }
    }
    return true;
  }

  // Replacement happens after the split, so inserted text with blanks stays within one token.
  bool Push(const std::u16string& raw, bool quoted) {
    Token token{std::u16string(), quoted};
    if (!Replace(raw, &token.text)) return false;
    tokens_.push_back(std::move(token));
    return true;
  }

  bool RootOf(const Token& t, ScriptRoot* root) {
    for (const auto& row : kRoots)
      if (Is(t, row.name)) {
        root->root = row.root;
        root->classes = row.root == HKEY_CLASSES_ROOT;
        return true;
      }
    return false;
  }

  bool Expect(const char16_t* word) { return at_ < tokens_.size() && Is(tokens_[at_++], word); }

  bool Peek(const char16_t* word) const { return at_ < tokens_.size() && Is(tokens_[at_], word); }

  // Keys (and, inside a key, named values) up to the closing brace.
  bool Body(std::vector<ScriptKey>* keys, std::vector<ScriptValue>* values, int depth) {
    if (depth > kMaxDepth) return false;
    while (at_ < tokens_.size()) {
      if (Peek(u"}")) {
        ++at_;
        return true;
      }
      // A root passes null for values, so an unquoted val directly under a root is read as a key
      // name.
      if (values && Peek(u"val")) {
        ++at_;
        ScriptValue value;
        if (at_ >= tokens_.size() || !Name(tokens_[at_++], &value.name) || !Expect(u"=") || !Value(&value))
          return false;
        values->push_back(std::move(value));
        continue;
      }
      ScriptKey key;
      if (!Key(&key, depth)) return false;
      keys->push_back(std::move(key));
    }
    return false;
  }

  bool Key(ScriptKey* key, int depth) {
    for (const auto& row : kMarks)
      if (Peek(row.name)) {
        key->mark = row.mark;
        ++at_;
        break;
      }
    if (at_ >= tokens_.size() || !Name(tokens_[at_++], &key->name) || key->name.empty()) return false;
    if (Peek(u"=")) {
      ++at_;
      key->hasDefault = true;
      if (!Value(&key->defaultValue)) return false;
    }
    if (Peek(u"{")) {
      ++at_;
      return Body(&key->keys, &key->values, depth + 1);
    }
    return true;
  }

  static bool Name(const Token& t, std::u16string* name) {
    // A lone unquoted brace or = is structure and cannot be a name. This catches a missing name,
    // as in val = s 'x', where = would otherwise be taken for it.
    if (!t.quoted && t.text.size() == 1 && IsPunct(t.text[0])) return false;
    *name = t.text;
    return true;
  }

  bool Value(ScriptValue* value) {
    if (at_ + 1 >= tokens_.size()) return false;
    const Token& type = tokens_[at_++];
    const Token& data = tokens_[at_++];
    if (!data.quoted && data.text.size() == 1 && IsPunct(data.text[0])) return false;
    if (Is(type, u"s")) return Text(data.text, value);
    if (Is(type, u"d")) return Number(data.text, value);
    if (Is(type, u"b")) return Bytes(data.text, value);
    return false;
  }

  static bool Text(const std::u16string& text, ScriptValue* value) {
    value->type = REG_SZ;
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    // The stored data includes the terminating null: ab takes 3 units, or 6 bytes.
    value->data.assign(p, p + (text.size() + 1) * sizeof(char16_t));
    return true;
  }

  // Accepts decimal or 0x-prefixed hexadecimal up to 0xFFFFFFFF, without a sign. A bare 0x stays
  // in base 10 and fails at the x.
  static bool Number(const std::u16string& text, ScriptValue* value) {
    uint64_t n = 0;
    size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) base = 16, i = 2;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0 || digit >= base) return false;
      n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      // Checked after each digit, so n stays far too small to overflow 64 bits in the next step.
      if (n > 0xFFFFFFFFull) return false;
    }
    DWORD word = static_cast<DWORD>(n);
    value->type = REG_DWORD;
    const BYTE* p = reinterpret_cast<const BYTE*>(&word);
    value->data.assign(p, p + sizeof word);
    return true;
  }

  // Two digits make one byte, high digit first: 0aFF gives 0x0A, 0xFF. Empty text gives empty
  // data.
  static bool Bytes(const std::u16string& text, ScriptValue* value) {
    if (text.size() % 2) return false;
    value->type = REG_BINARY;
    for (size_t i = 0; i < text.size(); i += 2) {
      int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
      if (high < 0 || low < 0) return false;
      value->data.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
  }

  static int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  // Both referenced objects must outlive the parser; ParseRegistryScript uses it within a single
  // expression.
  const std::u16string& text_;
  const std::map<std::u16string, std::u16string>& replacements_;
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

}  // namespace

bool ParseRegistryScript(const std::u16string& text, const std::map<std::u16string, std::u16string>& replacements,
                         std::vector<ScriptRoot>* roots) {
  roots->clear();
  return Parser(text, replacements).Parse(roots);
}

}  // namespace com
}  // namespace platform
