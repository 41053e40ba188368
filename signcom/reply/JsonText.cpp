/*
 * Writes JSON values as compact or styled text. Both forms sort the keys and share the same scalar
 * and string writing, so they differ only in layout. An array or object without content counts as
 * a scalar and comes out as null, which lets the container code rely on at least one element.
 * Strings are handled as GBK bytes, two at a time where a lead byte has its trail.
 */
#include "signcom/reply/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/codepage.h"

namespace signcom {

namespace {

// Two-character escapes of seven characters.
char EscapeOf(char c) {
  // Zero means no short escape; a zero byte in the text also ends here and is then written by
  // ControlEscape.
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// Any other control byte as \u00XX, so that strict readers take the text.
std::string ControlEscape(unsigned char byte) {
  char text[7];
  std::snprintf(text, sizeof(text), "\\u%04x", byte);
  return text;
}

bool NeedsEscape(char c) { return EscapeOf(c) || static_cast<unsigned char>(c) < 0x20; }

// The range includes 0x5C, the backslash, which is why pairs must be recognised before escaping.
bool IsGbkTrail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

bool IsEmptyContainer(const Json::Value& value) {
  return (value.isArray() || value.isObject()) && value.empty();
}

std::vector<std::string> SortedKeys(const Json::Value& value) {
  std::vector<std::string> keys = value.getMemberNames();
  std::sort(keys.begin(), keys.end());  // char_traits<char> compares bytes as unsigned
  return keys;
}

std::string RealText(double number) {
  // JSON has no infinity, so a number too large for a double stands for it; NaN becomes null.
  if (!std::isfinite(number)) return std::isnan(number) ? "null" : (number < 0 ? "-1e+9999" : "1e+9999");
  char text[40];
  // Seventeen significant digits are enough to read the same double back.
  std::snprintf(text, sizeof(text), "%.17g", number);
  std::string out = text;
  // Keeps a real number recognisable as one: 2 becomes 2.0, while 1e+20 stays as it is.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string StringOf(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  // The pointer pair keeps zero bytes inside the string, where a C string would end early.
  return value.getString(&begin, &end) ? QuotedJsonString(std::string(begin, end)) : std::string("\"\"");
}

// A value that is neither a non-empty array nor a non-empty object.
std::string ScalarText(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue: return std::to_string(value.asLargestInt());
    case Json::uintValue: return std::to_string(value.asLargestUInt());
    case Json::realValue: return RealText(value.asDouble());
    case Json::stringValue: return StringOf(value);
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    default: return "null";
  }
}

bool IsScalar(const Json::Value& value) {
  return !(value.isArray() || value.isObject()) || IsEmptyContainer(value);
}

void WriteCompact(const Json::Value& value, std::string& out) {
  if (IsScalar(value)) {
    out += ScalarText(value);
  } else if (value.isArray()) {
    out += '[';
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      WriteCompact(value[i], out);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const std::string& key : SortedKeys(value)) {
      if (!first) out += ',';
      first = false;
      out += QuotedJsonString(key) + ':';
      WriteCompact(value[key], out);
    }
    out += '}';
  }
}

// The styled layout: an object or a long array opens on a new line at its own indentation; a short
// array of scalars stays on one line as "[ a, b ]".
class StyledWriter {
 public:
  std::string Write(const Json::Value& value) {
    // The start counts as already indented, so the text does not begin with a line break. Output
    // is appended to out_, so a writer serves one value only.
    indented_ = true;
    WriteValue(value);
    out_ += '\n';
    return out_;
  }

 private:
  static constexpr size_t kRightMargin = 74;

  void WriteIndent() { out_ += '\n' + indent_; }
  // Starts a new line unless the caller has just done so, then clears the flag so that the next
  // bracket or key gets its own line.
  void WriteWithIndent(const std::string& text) {
    if (!indented_) WriteIndent();
    out_ += text;
    indented_ = false;
  }

  void WriteValue(const Json::Value& value) {
    if (IsScalar(value))
      out_ += ScalarText(value);
    else if (value.isArray())
      WriteArray(value);
    else
      WriteObject(value);
  }

  void WriteObject(const Json::Value& value) {
    WriteWithIndent("{");
    indent_ += '\t';
    std::vector<std::string> keys = SortedKeys(value);
    for (size_t i = 0; i < keys.size(); ++i) {
      WriteWithIndent(QuotedJsonString(keys[i]));
      out_ += " : ";
      // The flag is false after the key, so a nested object puts its brace on a new line below the
      // key, while a scalar stays beside it.
      WriteValue(value[keys[i]]);
      if (i + 1 < keys.size()) out_ += ',';
    }
    indent_.pop_back();
    WriteWithIndent("}");
  }

  // The elements on one line, or none when the array takes several lines.
  std::vector<std::string> SingleLineElements(const Json::Value& value) {
    Json::ArrayIndex size = value.size();
    // A shortcut that does not change the outcome: n elements of one character need 3n + 2
    // characters, so 25 would need 77 and cannot fit.
    if (size * 3 >= kRightMargin) return {};
    std::vector<std::string> elements;
    // Four for the brackets with their blanks and two for each separator. For [1,2] that is 4 + 2,
    // plus 2 for the digits: 8, the length of "[ 1, 2 ]". The size is at least 1 here, so the
    // subtraction cannot wrap.
    size_t lineLength = 4 + (size - 1) * 2;
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      // One nested container with content sends the whole array to the layout with several lines.
      if (!IsScalar(value[i])) return {};
      elements.push_back(ScalarText(value[i]));
      lineLength += elements.back().size();
    }
    if (lineLength >= kRightMargin) return {};
    return elements;
  }

  void WriteArray(const Json::Value& value) {
    std::vector<std::string> elements = SingleLineElements(value);
    if (!elements.empty()) {
      out_ += "[ ";
      for (size_t i = 0; i < elements.size(); ++i) out_ += (i ? ", " : "") + elements[i];
      out_ += " ]";
      return;
    }
    WriteWithIndent("[");
    indent_ += '\t';
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (!indented_) WriteIndent();
      // The line for this element is already open; the flag keeps a nested bracket from starting
      // another one.
      indented_ = true;
      WriteValue(value[i]);
      indented_ = false;
      if (i + 1 < value.size()) out_ += ',';
    }
    indent_.pop_back();
    WriteWithIndent("]");
  }

  std::string out_;
  std::string indent_;
  bool indented_ = true;
};

}  // namespace

std::string QuotedJsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // A GBK character goes out whole: its trail byte may be a backslash.
    if (platform::IsAnsiLeadByte(byte) && i + 1 < text.size() &&
        IsGbkTrail(static_cast<unsigned char>(text[i + 1]))) {
      // Copying the pair whole leaves a 0x5C trail byte undoubled; escaping it would break the
      // character.
      out.append(text, i, 2);
      ++i;
      continue;
    }
    // A lead byte without its trail before an escape would take the escape's backslash as its trail.
    if (platform::IsAnsiLeadByte(byte) && i + 1 < text.size() && NeedsEscape(text[i + 1])) {
      // Only the lead byte is replaced. The next round escapes the character after it, so a lead
      // byte before a line feed becomes ?\n.
      out += '?';
      continue;
    }
    char escape = EscapeOf(text[i]);
    if (escape) {
      out += '\\';
      out += escape;
    } else if (byte < 0x20) {
      out += ControlEscape(byte);
    } else {
      out += text[i];
    }
  }
  return out + '"';
}

std::string StyledJson(const Json::Value& value) { return StyledWriter().Write(value); }

std::string CompactJson(const Json::Value& value) {
  std::string out;
  WriteCompact(value, out);
  return out;
}

}  // namespace signcom
