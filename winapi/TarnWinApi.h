// The exports of the Windows helper library: the public header is their one declaration.
#pragma once

#include "platform/export.h"
#include "platform/types.h"
#include "winapi/include/tokensuite/tarn_winapi.h"
