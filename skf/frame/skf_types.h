// GM/T 0016 types of the SKF interface for the library's own sources: the public header, whose
// typedefs agree with the platform's, and the layout checks of its packed structures.
#pragma once

#include "platform/types.h"
#include "skf/include/tokensuite/skf.h"

static_assert(sizeof(DEVINFO) == 294, "DEVINFO is 294 bytes");
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB is 268 bytes");
static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB is 1164 bytes");
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB is 132 bytes");
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB is 68 bytes");
static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB is 165 bytes");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB is 128 bytes");
static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM is 44 bytes");
static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE is 44 bytes");
