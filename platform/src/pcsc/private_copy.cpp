/*
 * Finds the file behind an address, maps it, reads its section table and relocations to decide
 * whether a second load would keep to itself, then writes the bytes to a memory file and loads
 * that through its /proc path. The check comes before the copy, so a refused file is never loaded.
 * A file that can't be read or checked counts as refused, and the caller gets nullptr.
 */
#include "private_copy.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// A file mapped for reading; unmapped at the end of its scope.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* bytes = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (bytes != MAP_FAILED) {
        bytes_ = static_cast<const unsigned char*>(bytes);
        size_ = static_cast<size_t>(info.st_size);
      }
    }
    // The mapping outlives the descriptor. When a step above fails, bytes_ stays null, which is
    // how a caller learns of it.
    close(fd);
  }
  ~MappedFile() {
    if (bytes_ != nullptr) munmap(const_cast<unsigned char*>(bytes_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const unsigned char* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
};

bool SectionFits(const Elf64_Shdr& section, size_t file_size, size_t entry_size) {
  // Testing the offset first keeps the subtraction from wrapping: in a 1000-byte file, offset 900
  // with size 200 is refused, as 200 exceeds the 100 bytes left.
  return section.sh_entsize == entry_size && section.sh_offset <= file_size &&
         section.sh_size <= file_size - section.sh_offset;
}

// A reference to a global, default-visibility name that the object itself defines.
bool BoundThroughTheScope(const Elf64_Sym& symbol) {
  // Weak names count as well as global ones, since the loader looks up both by name.
  return symbol.st_shndx != SHN_UNDEF && ELF64_ST_BIND(symbol.st_info) != STB_LOCAL &&
         ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT;
}

// True when every dynamic relocation of the ELF file names either no symbol or one defined
// elsewhere (the C library), so that a second instance binds nothing to the first.
bool BindsOnlyOtherObjects(const unsigned char* file, size_t size) {
  if (size < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, file, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > size ||
      header.e_shnum > (size - header.e_shoff) / sizeof(Elf64_Shdr))
    return false;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file + header.e_shoff);
  size_t dynsym = header.e_shnum;
  for (size_t i = 0; i < header.e_shnum; ++i)
    if (sections[i].sh_type == SHT_DYNSYM) dynsym = i;
  if (dynsym == header.e_shnum || !SectionFits(sections[dynsym], size, sizeof(Elf64_Sym))) return false;
  const auto* symbols = reinterpret_cast<const Elf64_Sym*>(file + sections[dynsym].sh_offset);
  const size_t symbolCount = sections[dynsym].sh_size / sizeof(Elf64_Sym);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr& section = sections[i];
    // Only entries with addends are read below, so a file with the other form is refused rather
    // than passed unchecked.
    if (section.sh_type == SHT_REL) return false;
    if (section.sh_type != SHT_RELA || section.sh_link != dynsym) continue;
    if (!SectionFits(section, size, sizeof(Elf64_Rela))) return false;
    const auto* relocations = reinterpret_cast<const Elf64_Rela*>(file + section.sh_offset);
    for (size_t r = 0; r < section.sh_size / sizeof(Elf64_Rela); ++r) {
      const size_t index = ELF64_R_SYM(relocations[r].r_info);
      // Index 0 is the reserved null symbol, carried by relocations that need no name; an index
      // past the table is refused before symbols is read there.
      if (index >= symbolCount || (index != 0 && BoundThroughTheScope(symbols[index]))) return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    // A short write goes round again with the rest; zero counts as failure, or the loop might not
    // end.
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void* LoadPrivateCopy(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  const MappedFile file(info.dli_fname);
  if (file.bytes() == nullptr || !BindsOnlyOtherObjects(file.bytes(), file.size())) return nullptr;
  const int copy = memfd_create("tokensuite-library-copy", MFD_CLOEXEC);
  if (copy < 0) return nullptr;
  void* library = nullptr;
  if (WriteAll(copy, file.bytes(), file.size())) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", copy);
    // The memory file has its own inode, so the loader does not take it for the library already
    // loaded. RTLD_NOW makes an unresolved function fail here rather than at its first call.
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  }
  close(copy);
  return library;
}

}  // namespace platform
