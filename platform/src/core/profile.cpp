/*
 * Implements the Win32 profile functions, which read and write INI files. A read loads the whole
 * file, splits it into classified lines, looks up a section or key and copies the result or the
 * default to the caller. A write does its parsing under a file lock, changes only the lines
 * concerned and swaps in a new file by rename. The file's byte order mark selects ANSI, UTF-8 or
 * UTF-16, and a write keeps that encoding. No content is kept between calls, so each one sees the
 * file as it is on disk.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/lasterror.h"
#include "platform/paths.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers over narrow bytes and UTF-16 units.

template <typename C>
using Str = std::basic_string<C>;

// A newline is not in the set because lines are split at it beforehand. A stray carriage return
// is, so it never becomes part of a name or value.
template <typename C>
bool IsBlank(C c) {
  return c == C(' ') || c == C('\t') || c == C('\r') || c == C('\v') || c == C('\f');
}

// Text of blanks alone gives an empty string; blanks between words stay.
template <typename C>
Str<C> Trim(const Str<C>& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// For values about to be written: their trailing blanks do reach the file, although reading trims
// them again.
template <typename C>
Str<C> TrimLeft(const Str<C>& s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return s.substr(b);
}

// Case-insensitive name comparison. Narrow text of a double-byte code page compares the two bytes
// of a double-byte character exactly, so trail bytes are never case-folded.
bool SameName(const std::string& a, const std::string& b, bool dbcs) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // A lead byte at the very end has no partner and is compared as a single byte below.
    if (dbcs && platform::IsAnsiLeadByte(x) && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    // Only ASCII is folded in narrow text; other bytes have to be equal.
    if (x < 0x80 && y < 0x80) {
      if (platform::UpcaseUnit(x) != platform::UpcaseUnit(y)) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

// The unnamed flag lets IniDocument call both overloads alike; UTF-16 has no lead bytes to look
// after.
bool SameName(const std::u16string& a, const std::u16string& b, bool) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (platform::UpcaseUnit(a[i]) != platform::UpcaseUnit(b[i])) return false;
  return true;
}

template <typename C>
size_t Length(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Widens each character by a cast, which is right for ASCII only.
template <typename C>
Str<C> Literal(const char* ascii) {
  Str<C> out;
  for (; *ascii; ++ascii) out.push_back(static_cast<C>(*ascii));
  return out;
}

// ---------------------------------------------------------------------------------------------
// One INI document as lines, kept byte for byte so that a write changes only what it must.

template <typename C>
class IniDocument {
 public:
  enum class Kind { kBlank, kComment, kSection, kKey };
  // text and eol are what gets written back. kind, name, value and hasValue are derived from text,
  // so whoever changes text has to run Classify again.
  struct Line {
    Str<C> text;  // without its line end
    Str<C> eol;   // "\r\n", "\n" or empty for a last line without line end
    Kind kind = Kind::kBlank;
    Str<C> name;   // section or key name, trimmed
    Str<C> value;  // key value, trimmed
    // Separates "key=" (true, with an empty value) from a bare "key" (false), which Find treats as
    // not found.
    bool hasValue = false;
  };

  // "a=1\r\nb=2" becomes "a=1" with "\r\n" and "b=2" with an empty end. Only the last line can
  // lack an end.
  IniDocument(const Str<C>& text, bool dbcs) : dbcs_(dbcs) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find(C('\n'), pos);
      Line line;
      if (nl == Str<C>::npos) {
        line.text = text.substr(pos);
        pos = text.size();
      } else {
        line.text = text.substr(pos, nl - pos);
        line.eol = Literal<C>("\n");
        pos = nl + 1;
        // A carriage return belongs to the line end only directly before the newline; elsewhere it
        // stays in the text.
        if (!line.text.empty() && line.text.back() == C('\r')) {
          line.text.pop_back();
          line.eol = Literal<C>("\r\n");
        }
      }
      Classify(line);
      lines_.push_back(std::move(line));
    }
  }

  // Without an edit this returns exactly the characters that were parsed.
  Str<C> Text() const {
    Str<C> out;
    for (const Line& l : lines_) out += l.text + l.eol;
    return out;
  }

  // Index of the first header of the section, or npos.
  size_t FindSection(const Str<C>& name) const {
    // The first match wins, so a later section of the same name is invisible to reads until the
    // first is deleted.
    Str<C> wanted = Trim(name);
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].kind == Kind::kSection && SameName(lines_[i].name, wanted, dbcs_)) return i;
    return npos;
  }

  // The line after the last line of the section whose header is at index header.
  size_t SectionEnd(size_t header) const {
    // header must be a real index, never npos: callers check the result of FindSection first.
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
    return i;
  }

  // Looks only between the header and the next one. Keys above the first header belong to no
  // section and are not found.
  size_t FindKey(size_t header, const Str<C>& key) const {
    Str<C> wanted = Trim(key);
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
      if (lines_[i].kind == Kind::kKey && SameName(lines_[i].name, wanted, dbcs_)) return i;
    return npos;
  }

  // Each name once, as its first header spells it.
  std::vector<Str<C>> SectionNames() const {
    std::vector<Str<C>> names;
    // A header counts only if looking up its name leads back to it, which drops later duplicates
    // in whatever case they are written.
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].kind == Kind::kSection && !lines_[i].name.empty() && FindSection(lines_[i].name) == i)
        names.push_back(lines_[i].name);
    return names;
  }

  // Unlike section names, repeated keys are listed each time, and so are keys without "=".
  std::vector<Str<C>> KeyNames(size_t header) const {
    std::vector<Str<C>> names;
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
      if (lines_[i].kind == Kind::kKey && !lines_[i].name.empty()) names.push_back(lines_[i].name);
    return names;
  }

  const Line& At(size_t i) const { return lines_[i]; }

  // Returns true when the text changed.
  bool SetValue(const Str<C>& section, const Str<C>& key, const Str<C>& value) {
    Str<C> newValue = TrimLeft(value);
    size_t header = FindSection(section);
    if (header == npos) {
      // Without this, a last line lacking its end would run together with the new header.
      EndLastLine();
      AddLine(lines_.size(), Literal<C>("[") + Trim(section) + Literal<C>("]"));
      AddLine(lines_.size(), Trim(key) + Literal<C>("=") + newValue);
      return true;
    }
    size_t at = FindKey(header, key);
    if (at != npos) {
      Line& l = lines_[at];
      // The key keeps the file's spelling, but blanks around "=" go: setting "size" to 4 turns
      // "Size = 3" into "Size=4". The line end is untouched.
      Str<C> text = l.name + Literal<C>("=") + newValue;
      // Identical text reports no change, which spares the caller a rewrite of the file.
      if (l.text == text) return false;
      l.text = text;
      Classify(l);
      return true;
    }
    // After the last line of the section that is not blank.
    size_t insert = SectionEnd(header);
    while (insert > header + 1 && lines_[insert - 1].kind == Kind::kBlank) --insert;
    // For the lines "[a]", "k=1", "" and "[b]", insert is 2, so the new key goes above the blank
    // line and the gap before "[b]" remains. At the end of the document the preceding line may
    // still need its line end.
    if (insert == lines_.size()) EndLastLine();
    if (insert > 0 && lines_[insert - 1].eol.empty()) lines_[insert - 1].eol = Eol();
    AddLine(insert, Trim(key) + Literal<C>("=") + newValue);
    return true;
  }

  bool DeleteKey(const Str<C>& section, const Str<C>& key) {
    size_t header = FindSection(section);
    if (header == npos) return false;
    bool changed = false;
    // Removes every duplicate, as the next one would otherwise take effect after the deletion.
    // Indexes shift with each erase, so the search starts over.
    for (size_t at; (at = FindKey(header, key)) != npos; changed = true) lines_.erase(lines_.begin() + at);
    return changed;
  }

  bool DeleteSection(const Str<C>& section) {
    bool changed = false;
    // Takes all sections of that name, each with its comments and blank lines up to the next
    // header.
    for (size_t header; (header = FindSection(section)) != npos; changed = true)
      lines_.erase(lines_.begin() + header, lines_.begin() + SectionEnd(header));
    return changed;
  }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  // Derives all other fields from the text. They are cleared first because SetValue runs this on
  // lines that already had a name and value.
  static void Classify(Line& l) {
    Str<C> t = Trim(l.text);
    l.name.clear();
    l.value.clear();
    l.hasValue = false;
    if (t.empty()) {
      l.kind = Kind::kBlank;
    } else if (t[0] == C(';')) {
      // Only a leading ";" makes a comment; in "a=1 ;x" the value is "1 ;x".
      l.kind = Kind::kComment;
    } else if (t[0] == C('[')) {
      // The name runs to the last "]"; a header without one takes the rest of the line.
      l.kind = Kind::kSection;
      // "[a]b]" is named "a]b", and "[a" is named "a".
      size_t close = t.rfind(C(']'));
      l.name = Trim(close == Str<C>::npos || close == 0 ? t.substr(1) : t.substr(1, close - 1));
    } else {
      l.kind = Kind::kKey;
      // The first "=" separates, so "a=b=c" has the name "a" and the value "b=c".
      size_t eq = t.find(C('='));
      if (eq == Str<C>::npos) {
        l.name = t;
      } else {
        l.name = Trim(t.substr(0, eq));
        l.value = Trim(t.substr(eq + 1));
        l.hasValue = true;
      }
    }
  }

  // The line end of the file: that of its first line, CRLF for a file without one.
  Str<C> Eol() const {
    for (const Line& l : lines_)
      if (!l.eol.empty()) return l.eol;
    return Literal<C>("\r\n");
  }

  // Does nothing for an empty document, which has no line to end.
  void EndLastLine() {
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = Eol();
  }

  // The new line always gets a line end, so a document that grows at its end finishes with one. at
  // may equal the number of lines.
  void AddLine(size_t at, const Str<C>& text) {
    Line l;
    l.text = text;
    l.eol = Eol();
    Classify(l);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
  }

  // True only for text in the ANSI code page; UTF-8 and UTF-16 documents pass false.
  bool dbcs_;
  std::vector<Line> lines_;
};

// ---------------------------------------------------------------------------------------------
// Files: location, encoding, reading and locked atomic rewriting.

enum class FileEncoding { kAnsi, kUtf16, kUtf8 };

const char kUtf16Bom[] = "\xFF\xFE";
const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Only composes the path. Reads leave the folder alone; EditFile creates it when a write needs it.
std::string WindowsFolder() { return platform::ConfigRoot() + "/Windows"; }

// File name (UTF-8) to the host path: a bare name lies in the Windows folder.
std::string ResolvePath(const std::string& name) {
  // A null file name arrives here as an empty one, so both mean win.ini.
  if (name.empty()) return WindowsFolder() + "/win.ini";
  if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos)
    return WindowsFolder() + "/" + name;
  // Any separator opts out of the Windows folder: "./app.ini" is relative to the current
  // directory, and drive paths are mapped by HostPath.
  return platform::HostPath(name);
}

std::string PathFromAnsi(LPCSTR name) {
  if (!name) return ResolvePath("");
  return ResolvePath(platform::WideToMultiByte(CP_UTF8, platform::MultiByteToWide(CP_ACP, name)));
}

std::string PathFromWide(LPCWSTR name) {
  if (!name) return ResolvePath("");
  return ResolvePath(platform::WideToMultiByte(CP_UTF8, std::u16string(name, Length(name))));
}

// Appends to out, and may leave a part there when it fails.
bool ReadAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> LoadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string data;
  // Only regular files are read; a folder counts as unreadable.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, data);
  close(fd);
  if (!ok) return std::nullopt;
  return data;
}

// compare clips to the length available, so an empty or one-byte file is simply ANSI.
FileEncoding EncodingOf(const std::string& bytes) {
  if (bytes.compare(0, 2, kUtf16Bom) == 0) return FileEncoding::kUtf16;
  if (bytes.compare(0, 3, kUtf8Bom) == 0) return FileEncoding::kUtf8;
  return FileEncoding::kAnsi;
}

// Starts behind the mark and joins pairs with the low byte first: 41 00 gives U+0041. An odd byte
// at the end is dropped.
std::u16string Utf16Body(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return out;
}

// Writes the mark back in front, so that the next read recognizes the encoding again.
std::string Utf16Bytes(const std::u16string& text) {
  std::string out(kUtf16Bom, 2);
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// The file as UTF-16 text, whatever its encoding.
std::u16string WideText(const std::string& bytes) {
  switch (EncodingOf(bytes)) {
    case FileEncoding::kUtf16:
      return Utf16Body(bytes);
    case FileEncoding::kUtf8:
      return platform::MultiByteToWide(CP_UTF8, std::string_view(bytes).substr(3));
    default:
      return platform::MultiByteToWide(CP_ACP, bytes);
  }
}

// EditFile reports ENOENT only when it was allowed to create the file, so what is missing then is
// the folder; hence the path error.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
      return ERROR_WRITE_FAULT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// write may accept only part of the data, so each round continues at done.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file with data through a temporary file in the same folder.
bool ReplaceFile(const std::string& path, const std::string& data, mode_t mode) {
  // Process and thread id keep concurrent writers apart. The temporary file shares the target's
  // folder because rename cannot cross file systems.
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // The data has to be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  // Saved at once because close and unlink may change errno. If writing went well, the error that
  // counts is that of rename, taken below.
  int e = errno;
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) e = errno;
    unlink(tmp.c_str());
    SetLastError(ErrorFromErrno(e));
    return false;
  }
  return true;
}

// Runs edit on the file's bytes under an exclusive lock on the file and writes the result back when
// edit returns true. A missing file is created only when create is true.
template <typename Edit>
bool EditFile(const std::string& path, bool create, Edit edit) {
  std::string windows = WindowsFolder();
  // Only the Windows folder is made on demand; any other folder must exist. A failure here
  // surfaces when the file is opened.
  if (path.compare(0, windows.size() + 1, windows + "/") == 0) mkdir(windows.c_str(), 0755);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0) {
      // Deleting from a file that does not exist is a success with nothing to do.
      if (errno == ENOENT && !create) return true;
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Another writer may have replaced the file while this one waited for the lock.
    struct stat held, now;
    // The lock belongs to the opened file, not to its path. After a rename by another writer this
    // descriptor holds the old content, and editing that would lose the other's change, so inode
    // and device must match the path or the round starts again.
    if (fstat(fd, &held) != 0 || stat(path.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
        held.st_dev != now.st_dev) {
      close(fd);
      continue;
    }
    if (!S_ISREG(held.st_mode)) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    std::string data;
    if (!ReadAll(fd, data)) {
      close(fd);
      SetLastError(ERROR_READ_FAULT);
      return false;
    }
    bool ok = true;
    // The lock is still held during the rename, so waiting writers wake up to a file that no
    // longer matches and reopen it. An edit that changes nothing leaves the file alone.
    if (edit(data)) ok = ReplaceFile(path, data, held.st_mode & 07777);
    close(fd);
    return ok;
  }
  // Reached after 100 rounds that each found the file replaced or gone.
  SetLastError(ERROR_GEN_FAILURE);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reading.

template <typename C>
DWORD CopyValue(const Str<C>& value, C* out, DWORD size) {
  // size must be at least 1, which the exported functions check. A value of 5 units fits a buffer
  // of 6 and returns 5; in a buffer of 5 it is cut to 4 units plus the zero and returns 4.
  if (value.size() >= size) {
    std::memcpy(out, value.data(), (size - 1) * sizeof(C));
    out[size - 1] = C(0);
    SetLastError(ERROR_MORE_DATA);
    return size - 1;
  }
  std::memcpy(out, value.data(), value.size() * sizeof(C));
  out[value.size()] = C(0);
  return static_cast<DWORD>(value.size());
}

// Zero-terminated names and one more zero; a list cut to the buffer ends in two zeros.
template <typename C>
DWORD CopyList(const std::vector<Str<C>>& names, C* out, DWORD size) {
  Str<C> all;
  for (const Str<C>& n : names) {
    all += n;
    all.push_back(C(0));
  }
  // No room for two zeros, so the list comes back empty and without an error.
  if (size < 2) {
    out[0] = C(0);
    return 0;
  }
  // "ab" and "c" make 5 units with their zeros and need a size of 6, returning 5. With a size of
  // 5, "ab" and its zero are copied, two zeros follow and 3 is returned.
  if (all.size() + 1 > size) {
    std::memcpy(out, all.data(), (size - 2) * sizeof(C));
    out[size - 2] = C(0);
    out[size - 1] = C(0);
    SetLastError(ERROR_MORE_DATA);
    return size - 2;
  }
  std::memcpy(out, all.data(), all.size() * sizeof(C));
  out[all.size()] = C(0);
  // An empty list also ends in two zeros, so a caller walking the names stops at once.
  if (all.empty()) out[1] = C(0);
  return static_cast<DWORD>(all.empty() ? 0 : all.size());
}

// What a lookup found: a value, a list of names, or nothing (the default applies).
template <typename C>
struct Lookup {
  // A list without names is still an answer: Deliver returns it empty and does not fall back to
  // the default.
  bool isList = false;
  std::vector<Str<C>> names;
  std::optional<Str<C>> value;
};

// Removes one matching pair only: 'a' becomes a, while a lone quote or two different ones stay.
// Writes store quotes as given.
template <typename C>
Str<C> StripQuotes(const Str<C>& v) {
  if (v.size() >= 2 && (v[0] == C('"') || v[0] == C('\'')) && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

template <typename C>
Lookup<C> Find(const IniDocument<C>& doc, const C* app, const C* key) {
  Lookup<C> r;
  if (!app) {
    r.isList = true;
    r.names = doc.SectionNames();
    return r;
  }
  size_t header = doc.FindSection(Trim(Str<C>(app)));
  if (!key) {
    r.isList = true;
    if (header != IniDocument<C>::npos) r.names = doc.KeyNames(header);
    return r;
  }
  Str<C> k = Trim(Str<C>(key));
  // A blank key finds nothing; otherwise it would match a line such as "=x", whose name is empty.
  if (header == IniDocument<C>::npos || k.empty()) return r;
  size_t at = doc.FindKey(header, k);
  if (at != IniDocument<C>::npos && doc.At(at).hasValue) r.value = StripQuotes(doc.At(at).value);
  return r;
}

std::string ToAnsi(const std::u16string& s) { return platform::WideToMultiByte(CP_ACP, s); }
std::u16string FromAnsi(const std::string& s) { return platform::MultiByteToWide(CP_ACP, s); }

Lookup<char> ToAnsi(const Lookup<char16_t>& in) {
  Lookup<char> out;
  out.isList = in.isList;
  for (const auto& n : in.names) out.names.push_back(ToAnsi(n));
  if (in.value) out.value = ToAnsi(*in.value);
  return out;
}

// An ANSI file is searched in its own bytes, so a value returns unchanged without a detour through
// UTF-16. For other encodings the names are widened and the result is converted back.
Lookup<char> LookupAnsi(LPCSTR app, LPCSTR key, const std::string& bytes) {
  if (EncodingOf(bytes) == FileEncoding::kAnsi) return Find(IniDocument<char>(bytes, true), app, key);
  IniDocument<char16_t> doc(WideText(bytes), false);
  std::u16string a = app ? FromAnsi(app) : u"", k = key ? FromAnsi(key) : u"";
  // A null name asks for a list while an empty one does not, so null has to be passed on as null.
  return ToAnsi(Find(doc, app ? a.c_str() : nullptr, key ? k.c_str() : nullptr));
}

Lookup<char16_t> LookupWide(LPCWSTR app, LPCWSTR key, const std::string& bytes) {
  return Find(IniDocument<char16_t>(WideText(bytes), false), app, key);
}

template <typename C>
DWORD Deliver(const Lookup<C>& found, const C* def, C* out, DWORD size) {
  // Cleared first because the line after the default's copy tests whether copying set an error.
  SetLastError(ERROR_SUCCESS);
  if (found.isList) return CopyList(found.names, out, size);
  if (found.value) return CopyValue(*found.value, out, size);
  Str<C> d = def ? Str<C>(def) : Str<C>();
  while (!d.empty() && d.back() == C(' ')) d.pop_back();
  DWORD n = CopyValue(d, out, size);
  // A default that was cut keeps ERROR_MORE_DATA; one that fits reports that nothing was found.
  if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
  return n;
}

// Integer rule of the profile functions: blanks, a sign, an optional 0x / 0o / 0b prefix, digits.
template <typename C>
UINT ParseInteger(const C* s) {
  while (*s && *s <= C(' ')) ++s;
  bool negative = false;
  if (*s == C('-') || *s == C('+')) negative = *s++ == C('-');
  unsigned base = 10;
  // The second character is read only after a "0", so the test never runs past the end of the
  // string.
  if (s[0] == C('0') && (s[1] == C('x') || s[1] == C('X'))) base = 16;
  if (s[0] == C('0') && (s[1] == C('o') || s[1] == C('O'))) base = 8;
  if (s[0] == C('0') && (s[1] == C('b') || s[1] == C('B'))) base = 2;
  if (base != 10) s += 2;
  UINT v = 0;
  for (;; ++s) {
    unsigned d;
    if (*s >= C('0') && *s <= C('9')) d = static_cast<unsigned>(*s - C('0'));
    else if (*s >= C('a') && *s <= C('f')) d = static_cast<unsigned>(*s - C('a')) + 10;
    else if (*s >= C('A') && *s <= C('F')) d = static_cast<unsigned>(*s - C('A')) + 10;
    else break;
    // The first character that is no digit of the base ends the number: "12ab" gives 12, "0x1F"
    // gives 31, "0b102" gives 2 and "abc" gives 0.
    if (d >= base) break;
    // Unsigned arithmetic wraps modulo 2^32 on overflow. "-5" returns 4294967291, which reads as
    // -5 when converted to INT.
    v = v * base + d;
  }
  return negative ? 0u - v : v;
}

// ---------------------------------------------------------------------------------------------
// Writing.

template <typename C>
bool HasLineBreak(const C* s) {
  // Accepts null, which means no line break. A break inside an argument would turn the one written
  // line into several at the next parse.
  for (; s && *s; ++s)
    if (*s == C('\r') || *s == C('\n')) return true;
  return false;
}

// Applies the change to a document of the file's own encoding; args are in UTF-16.
bool EditBytes(std::string& bytes, const std::u16string* app, const std::u16string* key,
               const std::u16string* value) {
  // Generic, so one rule serves narrow and wide documents: a null key deletes the section, a null
  // value deletes the key, otherwise the value is set.
  auto apply = [&](auto& doc, auto convert) {
    if (!key) return doc.DeleteSection(convert(*app));
    if (!value) return doc.DeleteKey(convert(*app), convert(*key));
    return doc.SetValue(convert(*app), convert(*key), convert(*value));
  };
  FileEncoding enc = EncodingOf(bytes);
  if (enc == FileEncoding::kUtf16) {
    IniDocument<char16_t> doc(Utf16Body(bytes), false);
    if (!apply(doc, [](const std::u16string& s) { return s; })) return false;
    bytes = Utf16Bytes(doc.Text());
    return true;
  }
  // UTF-8 text is edited as narrow bytes behind its mark, with the arguments converted to match;
  // the mark is put back afterwards.
  size_t skip = enc == FileEncoding::kUtf8 ? 3 : 0;
  UINT cp = enc == FileEncoding::kUtf8 ? CP_UTF8 : CP_ACP;
  IniDocument<char> doc(bytes.substr(skip), enc == FileEncoding::kAnsi);
  if (!apply(doc, [cp](const std::u16string& s) { return platform::WideToMultiByte(cp, s); })) return false;
  bytes = bytes.substr(0, skip) + doc.Text();
  return true;
}

// The ANSI arguments of the A functions are kept byte for byte when the file is ANSI.
bool EditBytesAnsi(std::string& bytes, LPCSTR app, LPCSTR key, LPCSTR value) {
  // Files with a mark go through UTF-16 and EditBytes. The converted strings cannot show a null,
  // so the original pointers decide what is passed on.
  if (EncodingOf(bytes) != FileEncoding::kAnsi) {
    std::u16string a = FromAnsi(app), k = key ? FromAnsi(key) : u"", v = value ? FromAnsi(value) : u"";
    return EditBytes(bytes, &a, key ? &k : nullptr, value ? &v : nullptr);
  }
  IniDocument<char> doc(bytes, true);
  bool changed = !key ? doc.DeleteSection(app)
                 : !value ? doc.DeleteKey(app, key)
                          : doc.SetValue(app, key, value);
  if (changed) bytes = doc.Text();
  return changed;
}

// Key and value may be null, since that is how deletions are requested; the section name may not.
template <typename C>
bool CheckWriteArguments(const C* app, const C* key, const C* value) {
  if (!app || HasLineBreak(app) || HasLineBreak(key) || HasLineBreak(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  // CopyValue and CopyList write at least one unit, so an absent or empty buffer is turned away
  // here.
  if (!lpReturnedString || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<std::string> bytes = LoadFile(PathFromAnsi(lpFileName));
  // A file that cannot be read is treated as an empty one, so the caller gets the default or an
  // empty list.
  Lookup<char> found = LookupAnsi(lpAppName, lpKeyName, bytes ? *bytes : std::string());
  return Deliver(found, lpDefault, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<std::string> bytes = LoadFile(PathFromWide(lpFileName));
  Lookup<char16_t> found = LookupWide(lpAppName, lpKeyName, bytes ? *bytes : std::string());
  return Deliver(found, lpDefault, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  // A null name would ask for a list of names, which is no number.
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  char buf[1024];
  // Length 0 covers a missing key and an empty value alike, so "n=" gives the default. Text
  // without digits, as in "n=abc", has a length and gives 0.
  if (GetPrivateProfileStringA(lpAppName, lpKeyName, "", buf, sizeof buf, lpFileName) == 0)
    return static_cast<UINT>(nDefault);
  return ParseInteger(buf);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  WCHAR buf[1024];
  // The size counts characters here, not bytes, so sizeof would be too large.
  if (GetPrivateProfileStringW(lpAppName, lpKeyName, u"", buf, 1024, lpFileName) == 0)
    return static_cast<UINT>(nDefault);
  return ParseInteger(buf);
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
  if (!lpAppName && !lpKeyName && !lpString) return TRUE;  // nothing is cached
  if (!CheckWriteArguments(lpAppName, lpKeyName, lpString)) return FALSE;
  // Only setting a value may create the file; a deletion must not leave a new empty one.
  bool create = lpKeyName && lpString;
  return EditFile(PathFromAnsi(lpFileName), create, [&](std::string& bytes) {
    return EditBytesAnsi(bytes, lpAppName, lpKeyName, lpString);
  }) ? TRUE : FALSE;
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpAppName && !lpKeyName && !lpString) return TRUE;
  if (!CheckWriteArguments(lpAppName, lpKeyName, lpString)) return FALSE;
  bool create = lpKeyName && lpString;
  // An absent key or value becomes an empty string, so the lambda looks at the original pointers
  // to tell a deletion from an empty text.
  std::u16string a(lpAppName), k = lpKeyName ? lpKeyName : u"", v = lpString ? lpString : u"";
  return EditFile(PathFromWide(lpFileName), create, [&](std::string& bytes) {
    return EditBytes(bytes, &a, lpKeyName ? &k : nullptr, lpString ? &v : nullptr);
  }) ? TRUE : FALSE;
}

namespace platform {

bool IsSwitchOff(std::string_view value) {
  static const std::string_view kOffValues[] = {"0", "no", "false"};
  const std::string word = Trim(std::string(value));
  // The lengths have to agree, so "nope" does not pass as "no". " No " is off, while "off" and an
  // empty value are not.
  for (std::string_view off : kOffValues)
    if (word.size() == off.size() && strncasecmp(word.c_str(), off.data(), off.size()) == 0) return true;
  return false;
}

}  // namespace platform
