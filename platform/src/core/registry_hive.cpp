/*
 * Keeps keys in a tree whose lookups ignore case and converts it to and from line-based text.
 * After a header line, a K line selects a key by its full path and the V lines below it set values
 * in that key. Writing turns names into UTF-8 and then escapes them; reading undoes the two in
 * reverse. Parsing builds the tree through Create and SetValue, so their handling of duplicates
 * holds for files too.
 */
#include "registry_hive.h"

#include <algorithm>
#include <cstdlib>

#include "platform/codepage.h"

namespace platform {
namespace registry {

namespace {

const char kMagic[] = "tokensuite-registry-hive 1";
const char kHex[] = "0123456789abcdef";

// Names are written as UTF-8; a lone surrogate keeps its three-byte form so that every name survives.
std::string NameBytes(const Name& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t cp = name[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600, written below as four bytes.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool NameFromBytes(const std::string& in, Name& out) {
  out.clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    size_t n = b < 0x80 ? 1 : b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > in.size()) return false;
    // Strips the length marker from the lead byte: for n = 3 the mask is 0xFF >> 4 = 0x0F, so E2
    // 82 AC starts as 2 and the loop makes it 0x20AC.
    uint32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp > 0x10FFFF) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // Surrogate values are let through, so the three-byte form from NameBytes comes back as the
      // same lone unit.
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

// Several of these bytes have a meaning in the file: space parts the fields of a V line, control
// bytes include the line ends, backslash parts keys, a bare @ is the default value and % starts an
// escape. Escaping them lets Parse split a line before it decodes names.
bool NeedsEscape(unsigned char b) { return b <= 0x20 || b == 0x7F || b == '%' || b == '\\' || b == '@'; }

std::string Escape(const Name& name) {
  std::string out;
  for (unsigned char b : NameBytes(name)) {
    if (NeedsEscape(b)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& in, Name& out) {
  std::string bytes;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b == '%') {
      // Two digits must follow: at i = 0, "%4" has size 2 and fails, while "%41" has size 3 and
      // gives the byte 0x41.
      if (i + 2 >= in.size()) return false;
      int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (NeedsEscape(b)) {
      return false;
    } else {
      bytes.push_back(static_cast<char>(b));
    }
  }
  return NameFromBytes(bytes, out);
}

bool ParseHex(const std::string& in, std::vector<BYTE>& out) {
  out.clear();
  // A dash stands for empty data, so the field is not blank and the V line still splits into three
  // parts.
  if (in == "-") return true;
  if (in.empty() || in.size() % 2) return false;
  for (size_t i = 0; i < in.size(); i += 2) {
    int hi = HexDigit(in[i]), lo = HexDigit(in[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

bool ParseType(const std::string& in, DWORD& type) {
  // Ten digits are enough for the largest DWORD, 4294967295, and keep strtoull from overflowing;
  // 4294967296 passes this test and is refused by the range check.
  if (in.empty() || in.size() > 10 || !std::all_of(in.begin(), in.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  unsigned long long v = std::strtoull(in.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  type = static_cast<DWORD>(v);
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Writes a key, its values and then its subkeys, depth first. The path arrives already escaped, so
// only the new part is escaped and the joining backslashes stay raw: "Foo Bar" under "Software"
// becomes Software\Foo%20Bar. A key without values still gets its K line, which keeps it across a
// save.
void WriteKey(const RegistryKey& key, const std::string& path, bool isRoot, std::string& out) {
  out += isRoot ? "K\n" : "K " + path + "\n";
  for (const RegistryValue& v : key.values) {
    out += "V ";
    out += v.name.empty() ? "@" : Escape(v.name);
    out += " " + std::to_string(v.type) + " ";
    if (v.data.empty()) out += "-";
    for (BYTE b : v.data) {
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
    out += "\n";
  }
  for (const auto& entry : key.subkeys) {
    const RegistryKey& sub = *entry.second;
    WriteKey(sub, isRoot ? Escape(sub.name) : path + "\\" + Escape(sub.name), false, out);
  }
}

}  // namespace

Name Fold(const Name& name) {
  Name out(name);
  for (char16_t& u : out) u = UpcaseUnit(u);
  return out;
}

RegistryKey* RegistryKey::Subkey(const Name& name) const {
  auto it = subkeys.find(Fold(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

RegistryKey& RegistryKey::AddSubkey(const Name& name) {
  // Indexing inserts a null slot for a new name, which must be filled at once because lookups and
  // WriteKey expect a key there. An existing key keeps its contents and its first spelling.
  std::unique_ptr<RegistryKey>& slot = subkeys[Fold(name)];
  if (!slot) {
    slot.reset(new RegistryKey);
    slot->name = name;
  }
  return *slot;
}

bool RegistryKey::RemoveSubkey(const Name& name) { return subkeys.erase(Fold(name)) > 0; }

// The result points into the values vector, so adding or removing a value of this key can
// invalidate it.
const RegistryValue* RegistryKey::Value(const Name& name) const {
  Name folded = Fold(name);
  for (const RegistryValue& v : values)
    if (Fold(v.name) == folded) return &v;
  return nullptr;
}

void RegistryKey::SetValue(const Name& name, DWORD type, std::vector<BYTE> data) {
  Name folded = Fold(name);
  // A replaced value keeps its place in the list and its original spelling; a new one goes to the
  // end.
  for (RegistryValue& v : values) {
    if (Fold(v.name) == folded) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values.push_back(RegistryValue{name, type, std::move(data)});
}

bool RegistryKey::RemoveValue(const Name& name) {
  Name folded = Fold(name);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (Fold(it->name) == folded) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

RegistryHive::RegistryHive() : root_(new RegistryKey) {}

bool RegistryHive::Parse(const std::string& text) {
  // The old tree is dropped before the text is checked, so key pointers taken earlier dangle and a
  // failed parse leaves what was read up to the bad line.
  root_.reset(new RegistryKey);
  std::vector<std::string> lines = Split(text, '\n');
  if (lines.empty()) return false;
  for (std::string& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  if (lines[0] != kMagic) return false;
  RegistryKey* current = root_.get();
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (line == "K") {
      current = root_.get();
    } else if (line.compare(0, 2, "K ") == 0) {
      KeyPath path;
      for (const std::string& part : Split(line.substr(2), '\\')) {
        Name name;
        if (part.empty() || !Unescape(part, name)) return false;
        path.push_back(name);
      }
      // Create also makes absent parents, so a file may name a child before its parent, and a
      // repeated K line returns to the same key.
      current = &Create(path, nullptr);
    } else if (line.compare(0, 2, "V ") == 0) {
      std::vector<std::string> f = Split(line.substr(2), ' ');
      Name name;
      DWORD type;
      std::vector<BYTE> data;
      if (f.size() != 3 || !(f[0] == "@" || (!f[0].empty() && Unescape(f[0], name))) || !ParseType(f[1], type) ||
          !ParseHex(f[2], data))
        return false;
      current->SetValue(name, type, std::move(data));
    } else {
      return false;
    }
  }
  return true;
}

std::string RegistryHive::Serialize() const {
  std::string out = std::string(kMagic) + "\n";
  WriteKey(*root_, "", true, out);
  return out;
}

RegistryKey* RegistryHive::Find(const KeyPath& path) const {
  RegistryKey* key = root_.get();
  for (const Name& n : path) {
    key = key->Subkey(n);
    if (!key) return nullptr;
  }
  return key;
}

RegistryKey& RegistryHive::Create(const KeyPath& path, bool* created) {
  RegistryKey* key = root_.get();
  bool isNew = false;
  for (const Name& n : path) {
    RegistryKey* next = key->Subkey(n);
    // Overwritten at each step, so it ends up describing the last key; an empty path gives the
    // root and false.
    isNew = next == nullptr;
    key = next ? next : &key->AddSubkey(n);
  }
  if (created) *created = isNew;
  return *key;
}

bool RegistryHive::Remove(const KeyPath& path) {
  // The root has no parent to be erased from, so it cannot be removed.
  if (path.empty()) return false;
  KeyPath parentPath(path.begin(), path.end() - 1);
  RegistryKey* parent = Find(parentPath);
  return parent && parent->RemoveSubkey(path.back());
}

}  // namespace registry
}  // namespace platform
