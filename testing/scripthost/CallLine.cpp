/*
 * Turns script text into calls, and their arguments into VARIANTs. ParseScriptLine has SplitWords
 * cut a line into words, takes the first as the method and passes unquoted others through
 * ParseArgument, while quoted ones become text directly. ToVariant later converts a stored
 * argument for IDispatch. A false result with an empty error means there is nothing to call, so
 * callers must look at the error text as well.
 */
#include "testing/scripthost/CallLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/codepage.h"

namespace scripthost {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// quoted is kept so that "null" or "#5" in quotes stays text instead of becoming a null BSTR or a
// long.
struct Word {
  std::string text;
  bool quoted;
};

// A quote opens a quoted word only at the start of a word: a"b stays one unquoted word, while "a"b
// gives the two words a and b.
bool SplitWords(const std::string& line, std::vector<Word>* words, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    Word word{std::string(), line[i] == '"'};
    if (!word.quoted) {
      while (i < line.size() && !IsBlank(line[i])) word.text.push_back(line[i++]);
      words->push_back(word);
      continue;
    }
    for (++i;; ++i) {
      if (i >= line.size()) {
        *error = "unterminated quote";
        return false;
      }
      char c = line[i];
      if (c == '"') {
        ++i;
        break;
      }
      if (c == '\\' && i + 1 < line.size()) {
        char next = line[++i];
        word.text.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
      } else {
        word.text.push_back(c);
      }
    }
    words->push_back(word);
  }
  return true;
}

}  // namespace

bool ParseArgument(const std::string& word, CallArgument* argument, std::string* error) {
  if (word == "null") {
    *argument = CallArgument{CallArgument::Kind::kNull, u"", 0};
    return true;
  }
  if (!word.empty() && word[0] == '#') {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(word.c_str() + 1, &end, 10);
    // A lone # has no digits, *end catches trailing characters as in #12x, and the range check
    // keeps the value within a 32-bit LONG.
    if (word.size() == 1 || *end || errno || value < INT32_MIN || value > INT32_MAX) {
      *error = "not a long: " + word;
      return false;
    }
    *argument = CallArgument{CallArgument::Kind::kLong, u"", static_cast<LONG>(value)};
    return true;
  }
  // The dropped backslash lets \null or \#5 be passed as text.
  std::string text = !word.empty() && word[0] == '\\' ? word.substr(1) : word;
  *argument = CallArgument{CallArgument::Kind::kText, platform::MultiByteToWide(CP_UTF8, text), 0};
  return true;
}

bool ParseScriptLine(const std::string& line, CallLine* call, std::string* error) {
  error->clear();
  std::vector<Word> words;
  if (!SplitWords(line, &words, error)) return false;
  if (words.empty() || (!words[0].quoted && words[0].text[0] == '#')) return false;
  call->method = words[0].text;
  call->arguments.clear();
  for (size_t i = 1; i < words.size(); ++i) {
    CallArgument argument{};
    if (words[i].quoted) {
      argument = CallArgument{CallArgument::Kind::kText, platform::MultiByteToWide(CP_UTF8, words[i].text), 0};
    } else if (!ParseArgument(words[i].text, &argument, error)) {
      return false;
    }
    call->arguments.push_back(argument);
  }
  return true;
}

void ToVariant(const CallArgument& argument, VARIANT* value) {
  VariantInit(value);
  if (argument.kind == CallArgument::Kind::kLong) {
    value->vt = VT_I4;
    value->lVal = argument.number;
    return;
  }
  value->vt = VT_BSTR;
  // Empty text still gets a BSTR of length 0, which differs from the null one; passing the length
  // keeps embedded NULs.
  value->bstrVal = argument.kind == CallArgument::Kind::kNull
                       ? nullptr
                       : SysAllocStringLen(argument.text.data(), static_cast<UINT>(argument.text.size()));
}

}  // namespace scripthost
