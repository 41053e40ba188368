/* A C host that runs the library's token calls named on its command line, after Cert_Init and before
 * Cert_Release, printing one "name=result err=last-error text" line each. Usage:
 * token_host DATABASE COMMAND...  with COMMAND one of
 *   using | allcert:ID | given:ID | pin:SERIAL:OLD:NEW | verify:SERIAL | changed | emptyex |
 *   delempty:PIN | poll (Cert_GetDevChanged every 50 ms until true, at most 10 s) |
 *   hold:NAME (makes NAME.wait, then waits up to 30 s for NAME) | sleep:MS
 * Cert_Release's time is printed as "release_ms=N". */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tokensuite/tarn_deridodazuv.h"

static char16_t g_buffer[64 * 1024];

static void Widen(const char* text, char16_t* out, size_t room) {
  size_t i = 0;
  for (; text[i] && i + 1 < room; ++i) out[i] = (unsigned char)text[i];
  out[i] = 0;
}

/* Prints ASCII text of the output buffer; other units as '?'. */
static void Show(const char* name, int result) {
  printf("%s=%d err=%d ", name, result, GetErrorCode());
  for (size_t i = 0; i < sizeof g_buffer / sizeof g_buffer[0] && g_buffer[i]; ++i)
    putchar(g_buffer[i] < 128 ? (char)g_buffer[i] : '?');
  putchar('\n');
  g_buffer[0] = 0;
}

/* The colon-separated field number index of command, widened. */
static void Field(const char* command, int index, char16_t* out, size_t room) {
  char part[256] = {0};
  const char* start = command;
  for (int i = 0; i < index && start; ++i) {
    start = strchr(start, ':');
    if (start) ++start;
  }
  if (start) {
    size_t length = strcspn(start, ":");
    if (length >= sizeof part) length = sizeof part - 1;
    memcpy(part, start, length);
  }
  Widen(part, out, room);
}

static long NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

static void SleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static void Hold(const char* name) {
  char marker[512];
  snprintf(marker, sizeof marker, "%s.wait", name);
  FILE* file = fopen(marker, "w");
  if (file) fclose(file);
  for (int i = 0; i < 600 && access(name, F_OK) != 0; ++i) SleepMs(50);
}

static void Poll(void) {
  bool changed = false;
  for (int i = 0; i < 200 && !changed; ++i) {
    changed = Cert_GetDevChanged();
    if (!changed) SleepMs(50);
  }
  Show("poll", changed);
}

static void Run(const char* command) {
  char16_t a[256], b[256], c[256];
  int retries = -1;
  Field(command, 1, a, 256);
  Field(command, 2, b, 256);
  Field(command, 3, c, 256);
  if (strcmp(command, "using") == 0) {
    Show("using", Cert_GetKeyUsing(g_buffer, sizeof g_buffer));
  } else if (strncmp(command, "allcert:", 8) == 0) {
    Show("allcert", Cert_GetAllKeyCert(a, g_buffer, sizeof g_buffer));
  } else if (strncmp(command, "given:", 6) == 0) {
    Show("given", Cert_GetAllCertGivenInfo(a, g_buffer, sizeof g_buffer));
  } else if (strncmp(command, "pin:", 4) == 0) {
    int result = Cert_ChangeUserPin(a, b, c, &retries);
    printf("retries=%d\n", retries);
    Show("pin", result);
  } else if (strncmp(command, "verify:", 7) == 0) {
    Show("verify", Cert_VerifyRootCert(a));
  } else if (strcmp(command, "changed") == 0) {
    Show("changed", Cert_GetDevChanged());
  } else if (strcmp(command, "emptyex") == 0) {
    Show("emptyex", Cert_CheckEmptyContainerEx(g_buffer, sizeof g_buffer));
  } else if (strncmp(command, "delempty:", 9) == 0) {
    int deleted = -1;
    int result = Cert_DelEmptyContainer(a, &deleted, &retries);
    printf("deleted=%d retries=%d\n", deleted, retries);
    Show("delempty", result);
  } else if (strcmp(command, "poll") == 0) {
    Poll();
  } else if (strncmp(command, "hold:", 5) == 0) {
    Hold(command + 5);
  } else if (strncmp(command, "sleep:", 6) == 0) {
    SleepMs(atol(command + 6));
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char16_t path[1024];
  Widen(argv[1], path, sizeof path / sizeof path[0]);
  Show("init", Cert_Init(path));
  for (int i = 2; i < argc; ++i) Run(argv[i]);
  long start = NowMs();
  bool released = Cert_Release();
  printf("release_ms=%ld\n", NowMs() - start);
  Show("release", released);
  fflush(stdout);
  return 0;
}
