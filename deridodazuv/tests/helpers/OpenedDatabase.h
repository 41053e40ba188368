// The program's configuration database: made in a temporary folder and opened once.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/tests/helpers/DbFixture.h"

namespace deridodazuv_test {

inline const std::string& OpenedDatabase() {
  static const std::string path = [] {
    std::string file = TempFolder() + "/config.db";
    EXPECT_TRUE(MakeDatabase(file, ""));
    SqliteDbCfg cfg;
    EXPECT_EQ(cfg.InitSqliteDB(file), 0);
    return file;
  }();
  return path;
}

}  // namespace deridodazuv_test
