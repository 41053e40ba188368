// A cipher name text: a cipher name, optionally followed by "/" and a padding suffix
// ("/no_padding" or "/NO_PADDING" turns padding off).
#pragma once

#include <string>

class CipherName
{
public:
    enum Padding { kPaddingOff = 1, kPaddingDefault = 2, kPaddingOther = -1 };

    // The part before the first "/", at most 63 characters.
    static std::string Name(const char* cipherName);
    // kPaddingOff, kPaddingDefault (no suffix) or kPaddingOther (any other suffix).
    static int PaddingMode(const char* cipherName);
    static bool IsAes256Gcm(const std::string& name);
    static bool IsSm4Cbc(const std::string& name);
    // SM4 in ECB or CBC.
    static bool IsSm4(const std::string& name);
};
