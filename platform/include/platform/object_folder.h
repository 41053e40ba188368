// The folder of the files of named kernel objects (/run/lock, or /dev/shm where /run/lock is not a
// root-owned sticky folder every user may write): no system clean-up removes files there under
// their holders. No trailing slash.
#pragma once

#include <string>

namespace platform {
namespace kernel {

const std::string& ObjectFolder();

}  // namespace kernel
}  // namespace platform
