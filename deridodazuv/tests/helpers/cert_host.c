/* A C host of the installed interface: runs the library through its Cert_ functions from the current
 * folder and prints each answer as "name=result err=last-error" lines. Usage:
 * cert_host DATABASE [ROOT-FILE...] */
#include <stdio.h>

#include "tokensuite/tarn_deridodazuv.h"

/* The call has run when this reads the last error. */
static void Show(const char* name, int result) { printf("%s=%d err=%d\n", name, result, GetErrorCode()); }

/* Maps each byte to one UTF-16 unit, which suits ASCII. room counts units, not bytes, and includes
   the terminator, so it must be at least 1; longer text is cut. The unsigned cast stops a byte
   such as 0xE9 from becoming 0xFFE9 where char is signed. */
static void Widen(const char* text, char16_t* out, size_t room) {
  size_t i = 0;
  for (; text[i] && i + 1 < room; ++i) out[i] = (unsigned char)text[i];
  out[i] = 0;
}

/* The -7 values and the '#' are sentinels: the closing line prints them again, with buffer=1 if
   the first unit is still '#', to show whether a call wrote to its outputs. */
static void NullArguments(void) {
  char16_t buffer[8] = {u'#'};
  int retries = -7, deleted = -7;
  Show("pin-null-serial", Cert_ChangeUserPin(NULL, u"1", u"2", &retries));
  Show("pin-null-old", Cert_ChangeUserPin(u"01", NULL, u"2", &retries));
  Show("pin-null-new", Cert_ChangeUserPin(u"01", u"1", NULL, &retries));
  /* The one call here without a null argument. It shares the retries sentinel, so a write by it
     would show in the closing line too. */
  Show("pin-unknown-serial", Cert_ChangeUserPin(u"01", u"1", u"2", &retries));
  Show("del-null-pin", Cert_DelEmptyContainer(NULL, &deleted, &retries));
  Show("delex-null-subject", Cert_DelEmptyContainerEx(NULL, u"1", &deleted, &retries));
  Show("delex-null-pin", Cert_DelEmptyContainerEx(u"CN=x", NULL, &deleted, &retries));
  Show("verify-null", Cert_VerifyRootCert(NULL));
  Show("allcert-null", Cert_GetAllKeyCert(NULL, buffer, sizeof buffer));
  Show("given-null", Cert_GetAllCertGivenInfo(NULL, buffer, sizeof buffer));
  printf("untouched retries=%d deleted=%d buffer=%d\n", retries, deleted, buffer[0] == u'#');
}

/* Expects to run after Cert_Release and before the next Cert_Init. Both counters start at -1, so a
   printed -1 can mean that the call left them alone. */
static void EmptyManager(void) {
  char16_t buffer[64];
  int deleted = -1, retries = -1;
  Show("released using", Cert_GetKeyUsing(buffer, sizeof buffer));
  Show("released check", Cert_CheckEmptyContainer());
  Show("released checkex", Cert_CheckEmptyContainerEx(buffer, sizeof buffer));
  Show("released allcert-unknown", Cert_GetAllKeyCert(u"9", buffer, sizeof buffer));
  Show("released verify-unknown", Cert_VerifyRootCert(u"01"));
  Show("released devchanged", Cert_GetDevChanged());
  Show("released del", Cert_DelEmptyContainer(u"1234", &deleted, &retries));
  printf("released deleted=%d retries=%d\n", deleted, retries);
}

/* The order of calls is the test: release before any init, init with null, a real init followed by
   queries, then release, the calls of EmptyManager, and init again with the same path. Exits with
   2 if no database is named. */
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char16_t path[1024];
  char16_t buffer[64];
  Widen(argv[1], path, sizeof path / sizeof path[0]);
  Show("release-before", Cert_Release());
  Show("init-null", Cert_Init(NULL));
  Show("init", Cert_Init(path));
  Show("allcert-csp", Cert_GetAllKeyCert(u"1", buffer, sizeof buffer));
  Show("given-csp", Cert_GetAllCertGivenInfo(u"1", buffer, sizeof buffer));
  Show("using", Cert_GetKeyUsing(buffer, sizeof buffer));
  NullArguments();
  /* Root files start at the third element of argv and are passed as narrow strings, unlike the
     widened database path. With none given, no try line is printed. */
  for (int i = 2; i < argc; ++i) printf("try %s=%d\n", argv[i], Cert_Try(argv[i]));
  printf("fn=%d\n", fnDeriDodazuv());
  Show("release", Cert_Release());
  EmptyManager();
  Show("reinit", Cert_Init(path));
  printf("variable=%d\n", nDeriDodazuv);
  /* Standard output is fully buffered when piped, so this pushes the lines out before any exit
     handlers run. */
  fflush(stdout);
  return 0;
}
