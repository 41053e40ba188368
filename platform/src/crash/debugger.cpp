#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/crashdump.h"

// A tracer shows as a non-zero TracerPid in the process status. Async-signal-safe.
BOOL IsDebuggerPresent() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  char text[4096];
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return FALSE;
  text[n] = '\0';
  const char* field = strstr(text, "TracerPid:");
  if (!field) return FALSE;
  field += strlen("TracerPid:");
  while (*field == ' ' || *field == '\t') ++field;
  return *field >= '1' && *field <= '9' ? TRUE : FALSE;
}
