// Result codes of the client library's own checks (server codes pass through unchanged).
#pragma once

enum QivoResultCode : int {
    QIVO_OK = 0,
    QIVO_ERR_PARAM = 3001,          // an argument was wrong
    QIVO_ERR_MEMORY = 3002,         // memory allocation failed
    QIVO_ERR_FILE_MISSING = 3003,   // the file does not exist
    QIVO_ERR_MKDIR = 3004,
    QIVO_ERR_FILE_OPEN = 3005,      // the file cannot be opened
    QIVO_ERR_FILE_NAME = 3006,
    QIVO_ERR_FILE_EMPTY = 3007,     // the file has length 0, or ends before its planned size
    QIVO_ERR_BUFFER_SMALL = 3106,
    QIVO_ERR_BASE64_ENCODE = 3107,
    QIVO_ERR_BASE64_DECODE = 3108,
    QIVO_ERR_BAD_REPLY = 3201,      // the server's reply is malformed
    QIVO_ERR_DUP_TEMPLATE = 3909,   // neighbouring template identifiers are equal
    QIVO_ERR_WATERMARK_COUNT = 3910 // identifiers and contents differ in number
};
