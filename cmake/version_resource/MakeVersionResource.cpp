// Build tool: writes a C++ source holding a deliverable's version resource (the Windows
// VS_VERSIONINFO tree, UTF-16 little-endian) in the ELF section ".version_resource".
// Usage: suite_make_version_resource TABLE TARGET OUTPUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Row {
  std::string target, fileVersion, productVersion, fileType, table;
  std::vector<std::pair<std::string, std::string>> strings;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline drops an empty last part, which is added back here: "a|b|" gives three parts, so a row
  // with an empty last column still has six. An empty text gives none.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// UTF-8 to UTF-16; false on a malformed sequence.
bool Utf16Of(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    // The lead byte's top bits tell how many bytes follow; 4 marks a byte that cannot start a
    // sequence, such as 0x80.
    size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 4;
    if (extra > 3 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
    // The mask keeps the lead's own bits: 0xC3 0xA9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next >> 6) != 2) return false;
      code = (code << 6) | (next & 0x3F);
    }
    i += extra + 1;
    // Codes from 0x10000 up need a surrogate pair: 0x1F600 leaves 0xF600, which is written as
    // 0xD83D 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      *out += static_cast<char16_t>(0xD800 + (code >> 10));
      *out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      *out += static_cast<char16_t>(code);
    }
  }
  return true;
}

// "a.b.c.d" as the two double words of the fixed information.
bool VersionWords(const std::string& text, uint32_t* high, uint32_t* low) {
  std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4) return false;
  uint32_t n[4];
  for (int i = 0; i < 4; ++i) {
    // Five digits at most keep stoul from overflowing; 99999 passes here and is refused by the
    // range test after it.
    if (parts[i].empty() || parts[i].size() > 5 || parts[i].find_first_not_of("0123456789") != std::string::npos)
      return false;
    n[i] = static_cast<uint32_t>(std::stoul(parts[i]));
    if (n[i] > 0xFFFF) return false;
  }
  *high = (n[0] << 16) | n[1];
  *low = (n[2] << 16) | n[3];
  return true;
}

void Put16(Bytes* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(Bytes* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void PutText(Bytes* out, const std::u16string& text) {
  for (char16_t c : text) Put16(out, c);
  Put16(out, 0);
}
// Counts from the start of the buffer, so the whole tree has to go into one buffer that begins
// empty.
void Pad(Bytes* out) {
  while (out->size() % 4) out->push_back(0);
}

// One block: length, value length, type, key, value and children, each part on a 4-byte boundary.
struct Block {
  std::u16string key;
  Bytes value;
  uint16_t valueLength = 0;  // bytes for binary values, characters for text
  uint16_t type = 1;         // 1 text, 0 binary
  std::vector<Block> children;
};

// Writes the block and then its children, depth first. The length does not include the padding
// before the block, but its parent's does. The "Translation" block takes 6 bytes of header, 24 of
// key, 2 of padding and 4 of value, so its length is 36. On false the buffer holds an unfinished
// tree.
bool Write(const Block& block, Bytes* out) {
  Pad(out);
  size_t start = out->size();
  Put16(out, 0);
  Put16(out, block.valueLength);
  Put16(out, block.type);
  PutText(out, block.key);
  Pad(out);
  out->insert(out->end(), block.value.begin(), block.value.end());
  for (const Block& child : block.children)
    if (!Write(child, out)) return false;
  size_t length = out->size() - start;
  if (length > 0xFFFF) return false;
  (*out)[start] = static_cast<uint8_t>(length);
  (*out)[start + 1] = static_cast<uint8_t>(length >> 8);
  return true;
}

Block TextBlock(const std::u16string& key, const std::u16string& value) {
  Block block;
  block.key = key;
  PutText(&block.value, value);
  // Text counts in characters with the closing zero: "1.0" gives 4, though its value takes 8
  // bytes. A text too long for 16 bits makes Write fail on the block's length.
  block.valueLength = static_cast<uint16_t>(value.size() + 1);
  return block;
}

bool Resource(const Row& row, Bytes* out) {
  uint32_t fileHigh, fileLow, productHigh, productLow;
  if (!VersionWords(row.fileVersion, &fileHigh, &fileLow) ||
      !VersionWords(row.productVersion, &productHigh, &productLow))
    return false;
  if ((row.fileType != "DLL" && row.fileType != "APP") || row.table.size() != 8 ||
      row.table.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  Block root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  // The words follow the order of VS_FIXEDFILEINFO, 13 of them for 52 bytes; the file type is 2
  // for a DLL and 1 for an APP.
  const uint32_t fixed[13] = {0xFEEF04BD, 0x00010000, fileHigh, fileLow, productHigh, productLow, 0x3F, 0,
                              0x00040004, row.fileType == "DLL" ? 2u : 1u, 0, 0, 0};
  for (uint32_t word : fixed) Put32(&root.value, word);
  root.valueLength = sizeof fixed;

  Block table;
  std::u16string tableKey;
  Utf16Of(row.table, &tableKey);
  table.key = tableKey;
  for (const auto& entry : row.strings) {
    std::u16string name, value;
    if (!Utf16Of(entry.first, &name) || !Utf16Of(entry.second, &value) || name.empty()) return false;
    table.children.push_back(TextBlock(name, value));
  }
  Block strings;
  strings.key = u"StringFileInfo";
  strings.children.push_back(table);

  // "040904b0" splits into 0x0409 and 0x04B0; the check for eight hex digits above keeps stoul
  // from throwing.
  unsigned long language = std::stoul(row.table.substr(0, 4), nullptr, 16);
  unsigned long codePage = std::stoul(row.table.substr(4), nullptr, 16);
  Block translation;
  translation.key = u"Translation";
  translation.type = 0;
  translation.valueLength = 4;
  Put16(&translation.value, static_cast<uint32_t>(language));
  Put16(&translation.value, static_cast<uint32_t>(codePage));
  Block vars;
  vars.key = u"VarFileInfo";
  vars.children.push_back(translation);

  root.children = {strings, vars};
  return Write(root, out);
}

bool FindRow(const std::string& tablePath, const std::string& target, Row* row) {
  std::ifstream in(tablePath);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns = Split(line, '|');
    // A row with the wrong number of columns is passed over like one for another target; the first
    // row that fits decides.
    if (columns.size() != 6 || columns[0] != target) continue;
    *row = Row{columns[0], columns[1], columns[2], columns[3], columns[4], {}};
    for (const std::string& entry : Split(columns[5], ';')) {
      size_t equals = entry.find('=');
      // One entry without "=" rejects the row, and so does a ";" at the end, which adds an empty
      // entry.
      if (equals == std::string::npos) return false;
      row->strings.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return true;
  }
  return false;
}

// The attributes keep the array in the binary though no code refers to it.
bool WriteSource(const std::string& path, const std::string& target, const Bytes& resource) {
  std::ofstream out(path);
  out << "// The version resource of " << target << ", made at build time from the version table.\n"
      << "static const unsigned char kVersionResource[] __attribute__((used, retain, section(\".version_resource\"), "
         "aligned(4))) = {";
  for (size_t i = 0; i < resource.size(); ++i) out << (i % 16 ? " " : "\n    ") << static_cast<int>(resource[i]) << ",";
  out << "\n};\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TABLE TARGET OUTPUT\n", argv[0]);
    return 2;
  }
  Row row;
  Bytes resource;
  // The output is opened only after the resource is complete, so a bad row leaves an earlier
  // output as it was.
  if (!FindRow(argv[1], argv[2], &row) || !Resource(row, &resource)) {
    std::fprintf(stderr, "%s: no valid version row for %s in %s\n", argv[0], argv[2], argv[1]);
    return 1;
  }
  return WriteSource(argv[3], argv[2], resource) ? 0 : 1;
}
