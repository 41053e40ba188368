/*
 * Keeps each thread's holds in a list behind a pthread key, whose destructor runs at thread exit
 * and abandons what Add put in and Remove did not take out.
 */
#include "thread_holds.h"

#include <pthread.h>

#include <utility>
#include <vector>

namespace platform {
namespace kernel {
namespace {

using Holds = std::vector<std::pair<void*, ThreadHolds::Abandon>>;

void AbandonAll(void* value) {
  auto* holds = static_cast<Holds*>(value);
  // The list is moved out and freed first; pthread has already cleared the key's value, so an
  // abandon that calls Remove finds no list and returns.
  const Holds left = std::move(*holds);
  delete holds;
  for (const auto& hold : left) hold.second(hold.first);
}

pthread_key_t Key() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, AbandonAll);
    return made;
  }();
  return key;
}

}  // namespace

void ThreadHolds::Add(void* hold, Abandon abandon) {
  auto* holds = static_cast<Holds*>(pthread_getspecific(Key()));
  if (holds == nullptr) {
    holds = new Holds;
    pthread_setspecific(Key(), holds);
  }
  holds->emplace_back(hold, abandon);
}

void ThreadHolds::Remove(void* hold) {
  auto* holds = static_cast<Holds*>(pthread_getspecific(Key()));
  if (holds == nullptr) return;
  for (auto it = holds->begin(); it != holds->end(); ++it)
    if (it->first == hold) {
      holds->erase(it);
      return;
    }
}

}  // namespace kernel
}  // namespace platform
