// Version resources for the tests: a VS_VERSIONINFO tree and the two file forms that carry one (a PE
// file's RT_VERSION resource, the ELF section ".version_resource"), with where their length fields lie.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace versionfiles {

using Bytes = std::vector<BYTE>;

void Put16(Bytes* bytes, size_t at, WORD value);
void Put32(Bytes* bytes, size_t at, DWORD value);

// VS_VERSION_INFO (file version 1.2.3.4) holding StringFileInfo\080404b0\FileVersion "1.2.3.4" and,
// last, VarFileInfo\Translation {0x0804, 1200}; blocks gives each block's offset by its key.
struct Tree {
  Bytes bytes;
  std::map<std::u16string, size_t> blocks;
};
Tree SampleTree();

// A file holding a tree: where the tree lies and the offsets of the length fields around it.
struct File {
  Bytes bytes;
  size_t tree = 0;
  size_t dataSize = 0;       // PE: the resource data entry's size; ELF: the section's size
  size_t directorySize = 0;  // PE: the resource directory's size in the data directories
  size_t sectionEnd = 0;     // PE: where the resource section's raw data ends
};
// A 64-bit PE file with one section ".rsrc", followed by 64 bytes of other data.
File PeFile(const Bytes& tree);
// A 64-bit ELF file whose only section besides the names is ".version_resource".
File ElfFile(const Bytes& tree);

}  // namespace versionfiles
