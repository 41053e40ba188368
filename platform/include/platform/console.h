// Console handles and text colours. The standard handles are pseudo-handles of the process's
// standard streams; colours become terminal escape sequences, and only on a terminal.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define FOREGROUND_BLUE 0x0001
#define FOREGROUND_GREEN 0x0002
#define FOREGROUND_RED 0x0004
#define FOREGROUND_INTENSITY 0x0008

// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for another number.
HANDLE GetStdHandle(DWORD nStdHandle);
// Sets the foreground colour of later output on the handle's stream. Fails with ERROR_INVALID_HANDLE
// when the handle is not a standard handle or its stream is not a terminal (as for a redirected
// console handle); nothing is written then.
BOOL SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes);
