// The back-ends that receive device events from an HS library. The library holds an id as the user
// data of its procedures, and a procedure finds the back-end by that id under a lock: once a
// back-end has left the table, a late call from the library does nothing.
#pragma once

#include <cstdint>
#include <functional>

namespace deridodazuv {

class HsEventTable {
 public:
  // Called with 1 for an arrival, 2 for a removal.
  using Handler = std::function<void(int code)>;

  // The id to give the library as user data.
  static void* Add(Handler handler);
  // After it returns the handler is never called again (a call in progress has finished).
  static void Remove(void* id);

  // The procedures given to HSSetDevChgEvent; both answer 0.
  static uint32_t InsertProc(void* id);
  static uint32_t RemoveProc(void* id);
};

}  // namespace deridodazuv
