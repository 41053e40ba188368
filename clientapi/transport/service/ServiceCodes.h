// Result codes of the service clients' own input checks and comparisons.
#pragma once

enum ServiceResultCode : int {
    SVC_ERR_EMPTY_SIGNED = 3008,           // signed data or signature missing or empty
    SVC_ERR_EMPTY_DATA = 3009,             // data missing or of length <= 0
    SVC_ERR_VERIFY_MISMATCH = 0x10702005   // the server's digest differs from the caller's data
};
