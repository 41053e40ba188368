/*
 * Cuts a cipher text at its first "/" and classifies both halves. The name checks compare whole
 * strings, so they expect what Name returns: "SM4-CBC/no_padding" itself matches none of them,
 * while its name part does.
 */
#include "clientapi/client/CipherSpec.h"

#include <cstring>

namespace {

// Only the all-upper and all-lower spellings match; a mixed one such as "Sm4-Cbc" is refused.
bool OneOf(const std::string& name, const char* upper, const char* lower)
{
    return name == upper || name == lower;
}

}  // namespace

std::string CipherSpec::Name(const char* spec)
{
    if (!spec)
        return std::string();
    const char* slash = std::strchr(spec, '/');
    size_t len = slash ? static_cast<size_t>(slash - spec) : std::strlen(spec);
    if (len > 63)
        len = 63;
    return std::string(spec, len);
}

int CipherSpec::PaddingMode(const char* spec)
{
    const char* slash = spec ? std::strchr(spec, '/') : nullptr;
    if (!slash)
        return kPaddingDefault;
    // The comparison covers the slash and everything after it, so "/no_padding/x" counts as
    // another suffix.
    if (std::strcmp(slash, "/no_padding") == 0 || std::strcmp(slash, "/NO_PADDING") == 0)
        return kPaddingOff;
    return kPaddingOther;
}

bool CipherSpec::IsAes256Gcm(const std::string& name)
{
    return OneOf(name, "AES-256-GCM", "aes-256-gcm");
}

bool CipherSpec::IsSm4Cbc(const std::string& name)
{
    return OneOf(name, "SM4-CBC", "sm4-cbc");
}

bool CipherSpec::IsSm4(const std::string& name)
{
    return OneOf(name, "SM4-ECB", "sm4-ecb") || IsSm4Cbc(name);
}
