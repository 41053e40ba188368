// The five ints a reply parser fills for its caller.
#pragma once

struct ResultLocator
{
    int iRequestType = 0;  // set by the caller; selects the result element
    int iDataPos = 0;      // main result
    int iDataLen = 0;
    int iPartPos = 0;      // second result (the time-stamp serial id of code 5)
    int iPartLen = 0;
};
