// One server of the load-balancing list.
#pragma once

#include <string>

struct ServerAddress {
    std::string strHost;
    unsigned short usPort = 0;
};
