/*
 * Maps ids to handlers so that device events from an HS library reach a back-end without the
 * library holding a pointer to it. Adding, removing and dispatching share one mutex.
 */
#include "deridodazuv/hs/HsEventTable.h"

#include <map>
#include <mutex>

namespace deridodazuv {

namespace {

struct Table {
  std::mutex lock;
  std::map<uintptr_t, HsEventTable::Handler> handlers;
  // Starts at 1, so the first id differs from the null that HsLibrary takes as no entry.
  uintptr_t next = 1;
};

// Lives until the process ends: a library thread may call in during exit.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// The handler runs with the lock held, so it must not call Add or Remove: the mutex is not
// recursive.
uint32_t Dispatch(void* id, int code) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.handlers.find(reinterpret_cast<uintptr_t>(id));
  if (found != table.handlers.end() && found->second) found->second(code);
  return 0;
}

}  // namespace

void* HsEventTable::Add(Handler handler) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t id = table.next++;
  table.handlers[id] = std::move(handler);
  return reinterpret_cast<void*>(id);
}

void HsEventTable::Remove(void* id) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.handlers.erase(reinterpret_cast<uintptr_t>(id));
}

uint32_t HsEventTable::InsertProc(void* id) { return Dispatch(id, 1); }
uint32_t HsEventTable::RemoveProc(void* id) { return Dispatch(id, 2); }

}  // namespace deridodazuv
