// Result codes of the key managers: SQLite's result codes, the database wrapper's 1000, and the
// managers' own codes from 2000, with a name text for each in two numberings.
#pragma once

#include "deridodazuv/base/Flavour.h"

namespace deridodazuv {

enum ErrorCode : int {
  ERR_SQLITE_OK = 0,
  ERR_CPPSQLITE = 1000,
  ERR_INIT_SQLITE = 2000,
  ERR_LOAD_KEY_CFG = 2001,
  ERR_FIND_KEY_TYPE = 2002,
  ERR_KEY_REPEAT = 2003,
  ERR_UNKNOWN = 2005,
  ERR_PARAMETER = 2006,
  ERR_IGNORE = 2007,
  ERR_KEY_NOT_FIND = 2008,
  ERR_CFG = 2009,
  ERR_OPERATION_EXIST = 2010,
  ERR_OPERATION_INIT = 2011,
  ERR_DEV_STATE_UPDATE = 2015,
  ERR_NO_SUBJECT = 2022,
  ERR_BUFFER = 2023,
  ERR_START_LISTEN = 2024,
  ERR_DEL_VERIFY_PIN = 2025,
  ERR_VERIFY_ROOT = 2026,
};

// One past the last code of a numbering: 2027 in the library, 2034 in the control.
int ErrorCodeEnd(Numbering numbering);
// True when value can be held as an ErrorCode of the numbering (below its end).
bool InErrorRange(int value, Numbering numbering = kFlavour.numbering);
// The name text of code, "UNKNOWN_ERROR" when the numbering names none.
const char* GetErrorMsg(int code, Numbering numbering = kFlavour.numbering);

}  // namespace deridodazuv
