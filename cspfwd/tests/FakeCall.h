// What the fake provider records of its last call.
#pragma once

#include <string>

#include "platform/cspdk.h"

struct FakeCall {
  std::string function;
  ULONG_PTR a, b;
  DWORD flags;
  const void* pointer;
  std::u16string text;
};
