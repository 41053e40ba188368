// The one export macro: a C name visible outside its shared library.
#pragma once

#define SUITE_EXPORT extern "C" __attribute__((visibility("default")))
