// The folder of the files of named kernel objects. No system clean-up may remove them under their
// holders: logind's RemoveIPC empties /dev/shm of a user's files at that user's last logout, and tmp
// cleaners age /tmp and /var/tmp. So they live in /run/lock when it is a root-owned, sticky folder
// every user may write, and in /dev/shm otherwise. Files lie directly in it: a subfolder of a shared
// sticky folder could be taken first by another user.
#pragma once

#include <string>

namespace platform {
namespace kernel {

// Decided once per process.
const std::string& ObjectFolder();

}  // namespace kernel
}  // namespace platform
