/*
 * Feeds generated PE and ELF files to the version API and checks which queries still answer. A
 * test wraps the sample tree in a file, may spoil one length field, writes the file under its root
 * and hands the path to ReadVersion. That makes the size, read and query calls in a host's order
 * and gathers an Outcome to compare with a table row. Query also checks where an answered value
 * lies, so a case can fail even when its answers match.
 */
#include <fstream>
#include <functional>

#include "platform/lasterror.h"
#include "platform/winver.h"
#include "system_test_support.h"
#include "version_files.h"

namespace {

using versionfiles::Bytes;
using versionfiles::File;
using versionfiles::Put16;
using versionfiles::Put32;
using versionfiles::Tree;

// What a host gets from a file: the size, the read into a buffer of room bytes (0: the size answered)
// and the three queries; every value answered lies inside the buffer.
struct Outcome {
  DWORD size = 0;
  // Comes from the size call, and is replaced if the read fails after it.
  DWORD error = 0;
  bool root = false, translation = false, string = false;
};

// Compares bytes with the room left instead of forming at + bytes, which could itself run past the
// buffer. An empty value at the very end counts as inside.
bool Inside(const Bytes& buffer, const void* value, size_t bytes) {
  auto* at = static_cast<const BYTE*>(value);
  return at >= buffer.data() && at <= buffer.data() + buffer.size() &&
         bytes <= static_cast<size_t>(buffer.data() + buffer.size() - at);
}

// unit is the size of one counted element: text lengths come in UTF-16 units, binary ones in
// bytes. The string's 8 units are thus checked as 16 bytes.
bool Query(const Bytes& buffer, const char16_t* path, size_t unit) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(buffer.data(), path, &value, &length)) return false;
  EXPECT_TRUE(Inside(buffer, value, length * unit)) << std::string(path, path + std::char_traits<char16_t>::length(path));
  return true;
}

Outcome ReadVersion(const std::string& path, DWORD room = 0) {
  // Widening char by char is right for ASCII paths, which the test root gives.
  std::u16string name(path.begin(), path.end());
  Outcome outcome;
  DWORD handle = 0;
  // Clears any code left by an earlier case.
  SetLastError(0);
  outcome.size = GetFileVersionInfoSizeW(name.c_str(), &handle);
  outcome.error = GetLastError();
  if (outcome.size == 0) return outcome;
  Bytes buffer(room ? room : outcome.size);
  if (!GetFileVersionInfoW(name.c_str(), handle, static_cast<DWORD>(buffer.size()), buffer.data())) {
    outcome.error = GetLastError();
    return outcome;
  }
  outcome.root = Query(buffer, u"\\", 1);
  outcome.translation = Query(buffer, u"\\VarFileInfo\\Translation", 1);
  outcome.string = Query(buffer, u"\\StringFileInfo\\080404b0\\FileVersion", 2);
  return outcome;
}

class VersionInfoTest : public SystemRootTest {
 protected:
  std::string Write(const Bytes& bytes) {
    std::string path = root_ + "/module.bin";
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the path is used. Each call replaces the former file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

enum Form { kPe, kElf };

struct Damage {
  const char* name;
  Form form;
  std::function<void(const Tree&, File*)> apply;
  DWORD error;  // 0: the file has a version resource
  bool root, translation, string;
};

// Damage to the outer lengths must cost the whole resource, while damage to an inner block must
// cost just the query that needs it.
TEST_F(VersionInfoTest, DamagedLengthsNeverReachPastTheBuffer) {
  const Tree tree = versionfiles::SampleTree();
  auto none = [](const Tree&, File*) {};
  // Turns a block's offset in the tree into its offset in the file.
  auto block = [](const Tree& t, File* f, const char16_t* key) { return f->tree + t.blocks.at(key); };
  // The tree has 268 bytes. The resource "past its section" claims 284, which still fits the file,
  // so it is the section's end that must stop it. FileVersion at 152 with length 0x100 would end
  // at 408, beyond its table's end at 200; Translation lies outside that table and still answers.
  const Damage damages[] = {
      {"whole PE", kPe, none, 0, true, true, true},
      {"whole ELF", kElf, none, 0, true, true, true},
      {"PE resource cut before its root block ends", kPe,
       [](const Tree& t, File* f) { Put32(&f->bytes, f->dataSize, static_cast<DWORD>(t.bytes.size() - 8)); },
       ERROR_INVALID_DATA, false, false, false},
      {"PE resource shorter than a block header", kPe, [](const Tree&, File* f) { Put32(&f->bytes, f->dataSize, 1); },
       ERROR_INVALID_DATA, false, false, false},
      {"PE resource past its section", kPe,
       [](const Tree&, File* f) { Put32(&f->bytes, f->dataSize, static_cast<DWORD>(f->sectionEnd - f->tree + 16)); },
       ERROR_RESOURCE_TYPE_NOT_FOUND, false, false, false},
      {"PE resource directory past its section", kPe,
       [](const Tree&, File* f) { Put32(&f->bytes, f->directorySize, static_cast<DWORD>(f->bytes.size())); },
       ERROR_RESOURCE_TYPE_NOT_FOUND, false, false, false},
      {"ELF root block shorter than a block header", kElf, [](const Tree&, File* f) { Put16(&f->bytes, f->tree, 1); },
       ERROR_INVALID_DATA, false, false, false},
      {"ELF root block longer than its section", kElf,
       [](const Tree& t, File* f) { Put16(&f->bytes, f->tree, static_cast<WORD>(t.bytes.size() + 4)); },
       ERROR_INVALID_DATA, false, false, false},
      {"string longer than its table", kPe,
       [&](const Tree& t, File* f) { Put16(&f->bytes, block(t, f, u"FileVersion"), 0x100); }, 0, true, true, false},
      {"value longer than its block", kPe,
       [&](const Tree& t, File* f) { Put16(&f->bytes, block(t, f, u"Translation") + 2, 0x100); }, 0, true, false,
       true},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Built anew for each row, so damage does not add up.
    File file = damage.form == kPe ? versionfiles::PeFile(tree.bytes) : versionfiles::ElfFile(tree.bytes);
    damage.apply(tree, &file);
    Outcome outcome = ReadVersion(Write(file.bytes));
    EXPECT_EQ(outcome.size == 0, damage.error != 0);
    // The code is compared just for expected failures, as a successful call need not set it.
    if (damage.error) {
      EXPECT_EQ(outcome.error, static_cast<DWORD>(damage.error));
    }
    EXPECT_EQ(outcome.root, damage.root);
    EXPECT_EQ(outcome.translation, damage.translation);
    EXPECT_EQ(outcome.string, damage.string);
  }
}

// A copy into less room than the resource ends the tree where the room ends.
TEST_F(VersionInfoTest, ShortCopyEndsTheTreeAtItsRoom) {
  const Tree tree = versionfiles::SampleTree();
  const std::string path = Write(versionfiles::PeFile(tree.bytes).bytes);
  const auto size = static_cast<DWORD>(tree.bytes.size());
  struct Room {
    DWORD room;
    DWORD error;
    bool root, translation, string;
  };
  // With 260 bytes the string still fits but Translation's value at 264 does not. Six bytes hold a
  // block header and nothing more, so the read succeeds and the queries fail; five cannot hold
  // even that.
  const Room rooms[] = {{size, 0, true, true, true},
                        {size - 8, 0, true, false, true},
                        {6, 0, false, false, false},
                        {5, ERROR_INSUFFICIENT_BUFFER, false, false, false}};
  for (const Room& room : rooms) {
    SCOPED_TRACE(room.room);
    Outcome outcome = ReadVersion(path, room.room);
    // The size answered comes from the file, whatever room the later read gets.
    EXPECT_EQ(outcome.size, size);
    if (room.error) {
      EXPECT_EQ(outcome.error, static_cast<DWORD>(room.error));
    }
    EXPECT_EQ(outcome.root, room.root);
    EXPECT_EQ(outcome.translation, room.translation);
    EXPECT_EQ(outcome.string, room.string);
  }
}

}  // namespace
