/* A C host that runs the library's token calls named on its command line, after Cert_Init and before
 * Cert_Release, printing one "name=result err=last-error text" line each. Usage:
 * token_host DATABASE COMMAND...  with COMMAND one of
 *   using | allcert:ID | given:ID | pin:SERIAL:OLD:NEW | verify:SERIAL | changed */
#include <stdio.h>
#include <string.h>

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
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char16_t path[1024];
  Widen(argv[1], path, sizeof path / sizeof path[0]);
  Show("init", Cert_Init(path));
  for (int i = 2; i < argc; ++i) Run(argv[i]);
  Show("release", Cert_Release());
  fflush(stdout);
  return 0;
}
