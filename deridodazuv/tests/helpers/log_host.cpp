// A host program of the library: opens the database named by its first argument, logs the number of
// lines and records its second argument asks for, and exits at once.
#include <cstdlib>
#include <string>

#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/exports/LogExports.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  SqliteDbCfg cfg;
  if (cfg.InitSqliteDB(argv[1]) != 0) return 3;
  logInit(10, 10, 10);
  int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    logOutString(u"Host", u"host line %d", i);
    outErrLog(u"", u"", u"1101", u"", u"Host", u"host record %d %s", i, "'quoted'");
  }
  return 0;
}
