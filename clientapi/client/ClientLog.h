// Log lines of the client object: level 3, source "QivoClientProc", the operation's full name.
#pragma once

#include "clientapi/codec/LogSetup.h"

#define CLIENT_LOG(function, ...) QIVO_LOGI("QivoClientProc", function, __VA_ARGS__)
