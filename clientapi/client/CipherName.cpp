/*
 * Splits a name such as "SM4-CBC/NO_PADDING" at its first slash into cipher and padding mode; the
 * cipher tests expect the part before the slash, spelled all upper or all lower case.
 */
#include "clientapi/client/CipherName.h"

#include <cstring>

namespace {

bool OneOf(const std::string& name, const char* upper, const char* lower)
{
    return name == upper || name == lower;
}

}  // namespace

std::string CipherName::Name(const char* cipherName)
{
    if (!cipherName)
        return std::string();
    const char* slash = std::strchr(cipherName, '/');
    size_t len = slash ? static_cast<size_t>(slash - cipherName) : std::strlen(cipherName);
    // A longer name is cut to 63 characters without an error.
    if (len > 63)
        len = 63;
    return std::string(cipherName, len);
}

int CipherName::PaddingMode(const char* cipherName)
{
    const char* slash = cipherName ? std::strchr(cipherName, '/') : nullptr;
    if (!slash)
        return kPaddingDefault;
    // The rest from the slash on must match whole, so "/No_Padding" gives kPaddingOther.
    if (std::strcmp(slash, "/no_padding") == 0 || std::strcmp(slash, "/NO_PADDING") == 0)
        return kPaddingOff;
    return kPaddingOther;
}

bool CipherName::IsAes256Gcm(const std::string& name)
{
    return OneOf(name, "AES-256-GCM", "aes-256-gcm");
}

bool CipherName::IsSm4Cbc(const std::string& name)
{
    return OneOf(name, "SM4-CBC", "sm4-cbc");
}

bool CipherName::IsSm4(const std::string& name)
{
    return OneOf(name, "SM4-ECB", "sm4-ecb") || IsSm4Cbc(name);
}
