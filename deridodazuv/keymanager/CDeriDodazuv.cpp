/*
 * Defines an empty class whose assignment copies nothing and returns the target.
 */
#include "deridodazuv/keymanager/CDeriDodazuv.h"

CDeriDodazuv::CDeriDodazuv() = default;

CDeriDodazuv& CDeriDodazuv::operator=(const CDeriDodazuv&) { return *this; }
