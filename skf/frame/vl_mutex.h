// Holder of one named mutex and the name it was opened for.
#pragma once

#include "skf/frame/named_mutex.h"

namespace skf {

class vl_mutex {
public:
    vl_mutex();
    virtual ~vl_mutex();
    vl_mutex(const vl_mutex&) = delete;
    vl_mutex& operator=(const vl_mutex&) = delete;

    named_mutex* record = nullptr;  // null until the first acquisition
    char name[256];                 // the requested name, without the prefix the lock adds
};

}  // namespace skf
