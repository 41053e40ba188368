// The dump record: plain text written with system calls only, so that it can run in a signal handler.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/dbghelp.h"
#include "platform/fileapi.h"
#include "platform/lasterror.h"

namespace {

// A small buffered writer over a descriptor.
class RecordWriter {
 public:
  // The descriptor stays the caller's: the writer flushes on destruction but never closes it.
  explicit RecordWriter(int fd) : fd_(fd) {}
  ~RecordWriter() { Flush(); }

  void Text(const char* text) { Bytes(text, strlen(text)); }
  // Copies byte by byte and flushes when the buffer is full, so text longer than the 1024-byte
  // buffer goes out in several writes and needs no allocation.
  void Bytes(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (used_ == sizeof(buffer_)) Flush();
      buffer_[used_++] = data[i];
    }
  }
  // Digits come out lowest first and are printed backwards. With value 0x1F and minDigits 8, the
  // array gets F, 1 and six zeros, and the text is 0x0000001F. Zero still gives one digit, because
  // the loop body runs before its test.
  void Hex(uint64_t value, int minDigits) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value && count < 16);
    while (count < minDigits && count < 16) digits[count++] = '0';
    Text("0x");
    while (count) Bytes(&digits[--count], 1);
  }
  void Decimal(uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (count) Bytes(&digits[--count], 1);
  }
  void Field(const char* name, uint64_t value, bool hex) {
    Text(name);
    if (hex)
      Hex(value, 1);
    else
      Decimal(value);
    Text("\n");
  }
  bool ok() const { return ok_; }

  // Repeats until the buffer is out, since write() may take part of it: if 600 of 1024 bytes go,
  // the next call starts at offset 600 with 424 left. A failure clears ok_ for good, so one check
  // at the end covers the whole record.
  void Flush() {
    size_t done = 0;
    while (done < used_) {
      ssize_t n = write(fd_, buffer_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // Emptied after a failure too, so that Bytes() has room again and the rest of the record is
    // still tried.
    used_ = 0;
  }

 private:
  int fd_;
  char buffer_[1024];
  size_t used_ = 0;
  bool ok_ = true;
};

struct RegisterRow {
  const char* name;
  DWORD64 CONTEXT::*field;
};

// Pointers to members let one loop print the 64-bit registers in this order. EFlags is printed
// apart from them, with 8 digits instead of 16.
constexpr RegisterRow kRegisterRows[] = {
    {"rax", &CONTEXT::Rax}, {"rbx", &CONTEXT::Rbx}, {"rcx", &CONTEXT::Rcx}, {"rdx", &CONTEXT::Rdx},
    {"rsi", &CONTEXT::Rsi}, {"rdi", &CONTEXT::Rdi}, {"rbp", &CONTEXT::Rbp}, {"rsp", &CONTEXT::Rsp},
    {"r8", &CONTEXT::R8},   {"r9", &CONTEXT::R9},   {"r10", &CONTEXT::R10}, {"r11", &CONTEXT::R11},
    {"r12", &CONTEXT::R12}, {"r13", &CONTEXT::R13}, {"r14", &CONTEXT::R14}, {"r15", &CONTEXT::R15},
    {"rip", &CONTEXT::Rip},
};

// Writes as much as the caller supplied: the thread ID comes first, and the exception record and
// the register context are each left out when their pointer is null.
void WriteException(RecordWriter& out, const MINIDUMP_EXCEPTION_INFORMATION* info) {
  out.Field("exception thread: ", info->ThreadId, false);
  const EXCEPTION_POINTERS* pointers = info->ExceptionPointers;
  if (!pointers) return;
  if (const EXCEPTION_RECORD* record = pointers->ExceptionRecord) {
    out.Text("exception code: ");
    out.Hex(record->ExceptionCode, 8);
    out.Text("\n");
    out.Field("exception flags: ", record->ExceptionFlags, true);
    out.Field("exception address: ", reinterpret_cast<uintptr_t>(record->ExceptionAddress), true);
    // The count comes from the caller's record, so it is capped at the size of the
    // ExceptionInformation array before it bounds the loop.
    DWORD count = record->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? record->NumberParameters
                                                                           : EXCEPTION_MAXIMUM_PARAMETERS;
    out.Text("exception parameters:");
    for (DWORD i = 0; i < count; ++i) {
      out.Text(" ");
      out.Hex(record->ExceptionInformation[i], 1);
    }
    out.Text("\n");
  }
  if (const CONTEXT* context = pointers->ContextRecord) {
    out.Text("registers:");
    for (const RegisterRow& row : kRegisterRows) {
      out.Text(" ");
      out.Text(row.name);
      out.Text("=");
      out.Hex(context->*row.field, 16);
    }
    out.Text(" eflags=");
    out.Hex(context->EFlags, 8);
    out.Text("\n");
  }
}

// Walks the stack of the calling thread, not the one described by the exception's context, and
// stops at 64 frames. The addresses are raw; the module list written after them gives the mappings
// needed to resolve them.
void WriteBacktrace(RecordWriter& out) {
  void* frames[64];
  int count = backtrace(frames, 64);
  out.Text("backtrace:\n");
  for (int i = 0; i < count; ++i) {
    out.Text("  ");
    out.Hex(reinterpret_cast<uintptr_t>(frames[i]), 16);
    out.Text("\n");
  }
}

// Whether a line of /proc/self/maps is an executable mapping of a file.
bool IsModuleLine(const char* line, size_t length) {
  // A line starts "start-end rwxp", so with the first space at index s the execute flag is at s +
  // 3. In "7f00-7f01 r-xp" the space is followed by 'r', '-', 'x'. The length test comes before
  // space[3] is read, and the slash is what tells a file path from an anonymous mapping.
  const char* space = static_cast<const char*>(memchr(line, ' ', length));
  if (!space || static_cast<size_t>(space - line) + 4 >= length || space[3] != 'x') return false;
  return memchr(line, '/', length) != nullptr;
}

// Reads the maps file in chunks and rebuilds lines from them. The line buffer and its length live
// outside the read loop, because a line may begin in one chunk and end in the next.
void WriteModules(RecordWriter& out) {
  out.Text("modules:\n");
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[1024];
  char line[512];
  size_t lineLength = 0;
  bool lineCut = false;
  ssize_t n;
  // An interrupted read gives n = -1: the inner loop then runs zero times and the read is tried
  // again.
  while ((n = read(fd, chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        // Characters past 512 are dropped but still consumed up to the newline, so the following
        // line starts clean; the cut line ends in "...".
        if (lineLength < sizeof(line)) line[lineLength++] = chunk[i];
        else lineCut = true;
        continue;
      }
      if (IsModuleLine(line, lineLength)) {
        out.Text("  ");
        out.Bytes(line, lineLength);
        out.Text(lineCut ? "...\n" : "\n");
      }
      lineLength = 0;
      lineCut = false;
    }
  }
  close(fd);
}

// backtrace() loads its unwinder on first use: do that now, outside any signal handler.
__attribute__((constructor)) void LoadUnwinder() {
  void* frame[1];
  backtrace(frame, 1);
}

bool WriteRecord(int fd, MINIDUMP_TYPE type, const MINIDUMP_EXCEPTION_INFORMATION* exception) {
  RecordWriter out(fd);
  out.Text("TokenSuite dump record\n");
  out.Text("dump type: ");
  out.Hex(static_cast<uint32_t>(type), 8);
  out.Text("\n");
  out.Field("process: ", static_cast<uint64_t>(getpid()), false);
  // The thread writing the record, which may differ from the exception thread named in the
  // caller's information.
  out.Field("thread: ", static_cast<uint64_t>(gettid()), false);
  if (exception) WriteException(out, exception);
  WriteBacktrace(out);
  WriteModules(out);
  out.Text("end\n");
  // Flushed by hand because ok() must reflect the last bytes; the destructor's flush would run
  // after the return value is computed.
  out.Flush();
  return out.ok();
}

}  // namespace

BOOL MiniDumpWriteDump(HANDLE, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam, PMINIDUMP_USER_STREAM_INFORMATION,
                       PMINIDUMP_CALLBACK_INFORMATION) {
  int fd = platform::FileDescriptor(hFile);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The backtrace and the module list come from the calling process itself, so a dump of another
  // process is refused.
  if (ProcessId != static_cast<DWORD>(getpid())) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The mode is narrowed to owner read and write before the first byte of registers and addresses
  // goes in.
  fchmod(fd, S_IRUSR | S_IWUSR);
  bool written = WriteRecord(fd, DumpType, ExceptionParam);
  if (!written) SetLastError(ERROR_WRITE_FAULT);
  return written ? TRUE : FALSE;
}
