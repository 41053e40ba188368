// The keys of ServerInfo.ini in the order the client object reads them, with their defaults and the
// member each one fills.
#pragma once

#include <string>

#include "clientapi/client/CQivoClientProc.h"

namespace serverinfo {

enum class KeyKind {
    Text,      // the value as read
    Integer,   // atoi of the value
    Flag,      // 1 when the integer is not 0
    MiB,       // an integer of MiB (0-2047) kept in bytes
    LoadBalancing
};

struct KeyRow {
    const char* section;
    const char* key;
    KeyKind kind;
    const char* defaultValue;
    std::string CQivoClientProc::*text;
    int CQivoClientProc::*integer;
    bool CQivoClientProc::*flag;
};

// Every row; the [LoadBalancing] list stands where it is read.
const KeyRow* Rows(int* count);

// The C atoi rule (leading blanks, a sign, digits), clamped to the int range.
int AtoiText(const char* text);

// The value of a key, at most 4095 bytes, or the default.
std::string ReadText(const char* section, const char* key, const char* defaultValue, const char* file);

}  // namespace serverinfo
