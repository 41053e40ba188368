// A client object's server settings as one server change reads them under the object's locks; the
// change then connects from this copy with no lock of the object held.
#pragma once

#include <string>
#include <vector>

#include "clientapi/transport/ServerAddress.h"

class QivoServerIPPool;
class QivoSocketPool;

struct ServerSetup {
    std::string ip;
    unsigned short port = 0;
    std::vector<ServerAddress> balancing;
    int keepTime = 0;
    int keepInterval = 0;
    int keepCount = 0;
    int timeOut = 0;
    int maxSocks = 0;
    int minSocks = 0;
    int isLog = 0;
    int probe = 0;
    bool https = false;
    QivoSocketPool* socketPool = nullptr;     // set when the object uses the socket pool
    QivoServerIPPool* registry = nullptr;     // set when the object uses the pooled registry
};
