// The application, PIN, container, certificate, file, fingerprint and vendor exports, for the
// exports that call one another and for tests: their prototypes are those of the public header.
#pragma once

#include "platform/export.h"
#include "skf/frame/skf_types.h"
