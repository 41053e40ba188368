// A host program of the library: opens the database named by its first argument, logs the number of
// lines and records its second argument asks for, and exits at once. A third argument is the length
// of a module name for one more line and record, whose answers are printed.
#include <cstdio>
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
  if (argc > 3) {
    std::u16string module(std::strtoul(argv[3], nullptr, 10), u'm');
    int line = logOutString(module.c_str(), u"long module line");
    int record = outErrLog(u"", u"", u"1102", u"", module.c_str(), u"long module record");
    std::printf("line=%d record=%d\n", line, record);
  }
  return 0;
}
