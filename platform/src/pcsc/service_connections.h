// The connections to the smart-card service that a fork child inherits from its parent. pcscd ends
// a client's transactions and exclusive connections when the client's socket closes, which a child
// holding a copy of it would put off until the child ends: the child puts an unconnected socket in
// place of each inherited copy (same descriptor number, so that nothing the parent's state names
// is reused), without sending anything on it and without closing it for the parent. It runs in the
// fork handler, and for a child made without fork handlers (_Fork, a raw clone) before its first
// PC/SC call.
#pragma once

#include "process_stamp.h"

namespace platform {

class ServiceConnections {
 public:
  // Drops the parent's connections once in a child of any kind of fork; nothing in the first process.
  static void DropInherited() noexcept;
  // This process's connections to the service: their descriptors in `out` (at most `room` of them);
  // returns how many there are.
  static int List(int* out, int room) noexcept;
  // Whether `fd` is connected to the service.
  static bool IsConnection(int fd) noexcept;

 private:
  // Async-signal-safe: system calls and stack memory only.
  static void DropAll() noexcept;
  static ProcessStamp& Stamp();
};

}  // namespace platform
