// The two builds of this code: the certificate project library's and the certificate control's
// (DERIDODAZUV_CONTROL). Everything that differs between them is read from here.
#pragma once

#include <cstddef>

namespace deridodazuv {

enum class Numbering { kLibrary, kControl };

struct Flavour {
  Numbering numbering;
  const char* debugLogName;    // daily debug file prefix
  size_t debugMessageRoom;     // message buffer (one byte for the terminator)
  bool databaseSink;           // the logger writes records to the configuration database
};

#ifdef DERIDODAZUV_CONTROL
constexpr Flavour kFlavour{Numbering::kControl, "CertActiveX", 512, false};
#else
constexpr Flavour kFlavour{Numbering::kLibrary, "CertDLL", 2048, true};
#endif

}  // namespace deridodazuv
