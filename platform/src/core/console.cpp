#include "platform/console.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/lasterror.h"

namespace {

// Pseudo-handles: a tag above the kernel handle table's range plus the stream's descriptor.
constexpr uintptr_t kStdHandleTag = 0x5D000;

struct StdRow {
  DWORD id;
  int fd;
};
constexpr StdRow kStdHandles[] = {
    {STD_INPUT_HANDLE, STDIN_FILENO}, {STD_OUTPUT_HANDLE, STDOUT_FILENO}, {STD_ERROR_HANDLE, STDERR_FILENO}};

int DescriptorOf(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  for (const StdRow& row : kStdHandles) {
    if (value == kStdHandleTag + static_cast<uintptr_t>(row.fd)) return row.fd;
  }
  return -1;
}

// The terminal colour of a console attribute's foreground bits: red, green and blue swap places
// between the two numberings.
std::string ColourSequence(WORD attributes) {
  int colour = ((attributes & FOREGROUND_RED) ? 1 : 0) | ((attributes & FOREGROUND_GREEN) ? 2 : 0) |
               ((attributes & FOREGROUND_BLUE) ? 4 : 0);
  int base = (attributes & FOREGROUND_INTENSITY) ? 90 : 30;
  return "\x1b[" + std::to_string(base + colour) + "m";
}

}  // namespace

HANDLE GetStdHandle(DWORD nStdHandle) {
  for (const StdRow& row : kStdHandles) {
    if (row.id == nStdHandle) return reinterpret_cast<HANDLE>(kStdHandleTag + static_cast<uintptr_t>(row.fd));
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return INVALID_HANDLE_VALUE;
}

BOOL SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes) {
  int fd = DescriptorOf(hConsoleOutput);
  if (fd < 0 || fd == STDIN_FILENO || !::isatty(fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string sequence = ColourSequence(wAttributes);
  return ::write(fd, sequence.data(), sequence.size()) == static_cast<ssize_t>(sequence.size()) ? TRUE : FALSE;
}
