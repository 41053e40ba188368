// The bytes to send and where to send them.
#pragma once

#include <string>

#include "platform/types.h"

struct SocketRequest
{
    std::string strUri;            // kept for the log
    const BYTE* pbData = nullptr;  // the whole HTTP request, not owned
    int lDataSize = 0;
    std::string strHost;
    std::string strPort;
    int iTimeOut = 0;              // seconds
};
