// The SCard functions that the exit host calls. They have C++ names in the PC/SC library: a module that
// links the library hands them out under one C name, so that the host loads the library with dlopen.
#pragma once

#include "platform/pcsc.h"

struct PcscCalls {
  decltype(&SCardEstablishContext) establish;
  decltype(&SCardReleaseContext) release;
  decltype(&SCardListReadersA) listReaders;
  decltype(&SCardGetStatusChangeA) statusChange;
};

using PcscCallsFunction = const PcscCalls* (*)();
