// The one export macro: a C name visible outside its shared library.
#pragma once

#define SUITE_EXPORT extern "C" __attribute__((visibility("default")))

// The same for a C++ class whose members, type information and virtual table leave the library.
#define SUITE_EXPORT_CLASS __attribute__((visibility("default")))
