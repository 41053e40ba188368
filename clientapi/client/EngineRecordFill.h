// Fills the request records of the client object's request engines from the object's configuration
// and the call's arguments.
#pragma once

#include <string>

#include "clientapi/client/EngineCodes.h"
#include "clientapi/records/SignRequestInfo.h"
#include "clientapi/records/VerifyRequestInfo.h"

class CQivoClientProc;

namespace enginefill {

struct SignArgs {
    const char* alias = nullptr;
    const char* data = nullptr;
    int len = 0;
    int code = 0;
    int value = 0;
    const char* textA = nullptr;
    const char* textB = nullptr;
    bool pooled = false;
};

// Fills the sign-side record; converted data is kept in dataStore. 0, or 3002 when the UTF-8
// conversion of codes 31 and 33 fails.
int FillSign(CQivoClientProc& proc, const SignArgs& args, SignRequestInfo& record, std::string& dataStore);

struct VerifyArgs {
    const char* alias = nullptr;
    const char* text = nullptr;
    const int* len = nullptr;
    int code = 0;
    const char* signData = nullptr;
    int signLen = 0;
    int value = 0;
    const char* extraText = nullptr;
    bool pooled = false;
};

// Fills the verify-side record; 0, or 3002 when the UTF-8 conversion of code 32 fails.
int FillVerify(CQivoClientProc& proc, const VerifyArgs& args, VerifyRequestInfo& record, std::string& dataStore);

}  // namespace enginefill
