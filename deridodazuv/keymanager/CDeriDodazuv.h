// The library's exported empty class.
#pragma once

#include "platform/export.h"

class SUITE_EXPORT_CLASS CDeriDodazuv {
 public:
  CDeriDodazuv();
  CDeriDodazuv& operator=(const CDeriDodazuv& other);
};
