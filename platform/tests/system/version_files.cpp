/*
 * Builds byte images for the version tests: first a nested version tree, then a PE or ELF file
 * around it. SampleTree describes the blocks as nested values and Append flattens them, noting
 * where each key landed. The file builders start from a zeroed buffer of the final size and patch
 * fields into it, so what they do not write stays zero. The offsets they return let a test
 * overwrite a single length field afterwards.
 */
#include "version_files.h"

#include <cstring>

namespace versionfiles {

namespace {

// valueLength is kept apart from value.size() because text is counted in UTF-16 units: FileVersion
// has 8 units in 16 bytes, the binary Translation 4 bytes. type is 1 for text and 0 for binary.
struct Block {
  std::u16string key;
  WORD type;
  WORD valueLength;
  Bytes value;
  std::vector<Block> children;
};

void Pad4(Bytes* bytes) {
  while (bytes->size() % 4) bytes->push_back(0);
}

Bytes Utf16z(const std::u16string& text) {
  Bytes bytes;
  // The added null puts the terminator through the same loop; the low byte goes first.
  for (char16_t c : text + u'\0') {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// A block's length is known only after its children are written, so six header bytes are reserved
// here and filled in last.
void Append(const Block& block, Tree* tree) {
  Bytes& out = tree->bytes;
  Pad4(&out);
  size_t start = out.size();
  // Keys must differ across the tree, as a repeated one would replace the earlier offset.
  tree->blocks[block.key] = start;
  out.resize(start + 6);
  Bytes key = Utf16z(block.key);
  out.insert(out.end(), key.begin(), key.end());
  Pad4(&out);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const Block& child : block.children) Append(child, tree);
  // FileVersion starts at 152; header and key reach 182, padding 184 and the value 200, so its
  // length is 48. Padding before a following sibling counts for the parent, not for this block.
  Put16(&out, start, static_cast<WORD>(out.size() - start));
  Put16(&out, start + 2, block.valueLength);
  Put16(&out, start + 4, block.type);
}

Bytes FixedFileInfo() {
  Bytes fixed(52);
  const DWORD fields[] = {0xFEEF04BDu, 0x00010000u, 0x00010002u, 0x00030004u, 0x00010002u, 0x00030004u};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) Put32(&fixed, i * 4, fields[i]);
  return fixed;
}

}  // namespace

void Put16(Bytes* bytes, size_t at, WORD value) {
  (*bytes)[at] = static_cast<BYTE>(value);
  (*bytes)[at + 1] = static_cast<BYTE>(value >> 8);
}

void Put32(Bytes* bytes, size_t at, DWORD value) {
  Put16(bytes, at, static_cast<WORD>(value));
  Put16(bytes, at + 2, static_cast<WORD>(value >> 16));
}

Tree SampleTree() {
  Block fileVersion{u"FileVersion", 1, 8, Utf16z(u"1.2.3.4"), {}};
  Block table{u"080404b0", 1, 0, {}, {fileVersion}};
  Block strings{u"StringFileInfo", 1, 0, {}, {table}};
  Block translation{u"Translation", 0, 4, {0x04, 0x08, 0xB0, 0x04}, {}};
  Block vars{u"VarFileInfo", 1, 0, {}, {translation}};
  // vars stays last so that cutting the 268-byte tree to 260 loses Translation's value at 264 but
  // keeps the string, which ends at 200.
  Block root{u"VS_VERSION_INFO", 0, 52, FixedFileInfo(), {strings, vars}};
  Tree tree;
  Append(root, &tree);
  return tree;
}

// Layout: DOS header, "PE\0\0" at 0x40, the optional header (PE32+) at 0x58, the section table at
// 0x148, the section's raw data at 0x200 (virtual address 0x1000): three directory levels (RT_VERSION,
// name 1, language 0x804), the data entry at 0x48 and the tree at 0x58.
File PeFile(const Bytes& tree) {
  constexpr size_t kRaw = 0x200, kTree = 0x58;
  constexpr DWORD kVirtual = 0x1000;
  size_t sectionSize = (kTree + tree.size() + 3) & ~size_t{3};
  File file;
  Bytes& b = file.bytes;
  // The 64 extra bytes let a length run past the section and still stay inside the file.
  b.assign(kRaw + sectionSize + 64, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(&b, 0x3C, 0x40);
  std::memcpy(b.data() + 0x40, "PE\0\0", 4);
  Put16(&b, 0x44, 0x8664);
  Put16(&b, 0x46, 1);
  Put16(&b, 0x54, 240);
  Put16(&b, 0x58, 0x20B);
  constexpr size_t kResourceDirectory = 0x58 + 112 + 2 * 8;  // the third data directory
  Put32(&b, kResourceDirectory, kVirtual);
  file.directorySize = kResourceDirectory + 4;
  Put32(&b, file.directorySize, static_cast<DWORD>(sectionSize));
  std::memcpy(b.data() + 0x148, ".rsrc", 5);
  Put32(&b, 0x148 + 8, static_cast<DWORD>(sectionSize));
  Put32(&b, 0x148 + 12, kVirtual);
  Put32(&b, 0x148 + 16, static_cast<DWORD>(sectionSize));
  Put32(&b, 0x148 + 20, kRaw);
  // Offsets count from the start of the section. The high bit marks another directory, 0x18 bytes
  // on; the last entry lacks it and so leads to the data entry.
  const DWORD entries[][2] = {{16, 0x80000018u}, {1, 0x80000030u}, {0x804, 0x48}};
  for (size_t level = 0; level < 3; ++level) {
    size_t directory = kRaw + level * 0x18;
    Put16(&b, directory + 14, 1);
    Put32(&b, directory + 16, entries[level][0]);
    Put32(&b, directory + 20, entries[level][1]);
  }
  // The data entry takes a virtual address, not a file offset: 0x1058 here for file offset 0x258.
  Put32(&b, kRaw + 0x48, kVirtual + kTree);
  file.dataSize = kRaw + 0x4C;
  Put32(&b, file.dataSize, static_cast<DWORD>(tree.size()));
  file.tree = kRaw + kTree;
  std::memcpy(b.data() + file.tree, tree.data(), tree.size());
  file.sectionEnd = kRaw + sectionSize;
  return file;
}

// Layout: the header, the tree at 64, the names, then three section headers (none, the resource, the
// names).
File ElfFile(const Bytes& tree) {
  static const char kNames[] = "\0.version_resource\0.shstrtab";
  size_t names = 64 + ((tree.size() + 7) & ~size_t{7});
  size_t headers = (names + sizeof kNames + 7) & ~size_t{7};
  File file;
  Bytes& b = file.bytes;
  b.assign(headers + 3 * 64, 0);
  const BYTE ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  // This field and the section offsets and sizes below are 64 bits wide; the zeroed buffer
  // supplies their upper halves.
  Put32(&b, 0x28, static_cast<DWORD>(headers));
  Put16(&b, 0x3A, 64);
  Put16(&b, 0x3C, 3);
  Put16(&b, 0x3E, 2);
  file.tree = 64;
  std::memcpy(b.data() + file.tree, tree.data(), tree.size());
  std::memcpy(b.data() + names, kNames, sizeof kNames);
  // The first column is the name's offset in kNames: 1 skips the leading null, 19 also skips
  // ".version_resource" and its terminator.
  const size_t sections[][3] = {{1, file.tree, tree.size()}, {19, names, sizeof kNames}};
  for (size_t i = 0; i < 2; ++i) {
    size_t at = headers + (i + 1) * 64;
    Put32(&b, at, static_cast<DWORD>(sections[i][0]));
    Put32(&b, at + 0x18, static_cast<DWORD>(sections[i][1]));
    Put32(&b, at + 0x20, static_cast<DWORD>(sections[i][2]));
  }
  file.dataSize = headers + 64 + 0x20;
  return file;
}

}  // namespace versionfiles
