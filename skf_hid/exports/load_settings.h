// The settings this build makes when it is loaded.
#pragma once

#include "skf/frame/named_mutex.h"

namespace skf {

constexpr char kHidDeviceFilter[] = "brio,vid_055c&pid_db08,vid_055c&pid_e618";
constexpr char kHidNameWord[] = "Pelcu";
// Mutex creation is retried without attributes, and every lock is followed by a 5 ms pause.
constexpr named_mutex_options kHidMutexOptions = {true, 5};

}  // namespace skf
