// Result codes of the local ciphers and encoders of the client object (their own family).
#pragma once

enum LocalCipherCode : unsigned int {
    LC_OK = 0,
    LC_ERR_BAD_ARGUMENT = 0xA2A00001,
    LC_ERR_MEMORY = 0xA2A00002,
    LC_ERR_NO_STREAM = 0xA2A00003,
    LC_ERR_NULL_INPUT = 0xA2A00004,
    LC_ERR_INPUT_LENGTH = 0xA2A00006,
    LC_ERR_INPUT_TOO_LONG = 0xA2A00007,
    LC_ERR_NULL_OUTPUT = 0xA2A00009,
    LC_ERR_NULL_NAME = 0xA2A0001F,
    LC_ERR_UNKNOWN_CIPHER = 0xA2A00020,
    LC_ERR_NULL_KEY = 0xA2A00021,
    LC_ERR_KEY_LENGTH = 0xA2A00022,
    LC_ERR_NULL_IV = 0xA2A00023,
    LC_ERR_IV_LENGTH = 0xA2A00024,
    LC_ERR_DEC_NULL_INPUT = 0xA2A00025,
    LC_ERR_DEC_INPUT_LENGTH = 0xA2A00026,
    LC_ERR_DEC_INPUT_TOO_LONG = 0xA2A00027,
    LC_ERR_KEY_SHORT = 0xA2A0002A,
    LC_ERR_IV_SHORT = 0xA2A0002B,
    LC_ERR_TOTAL_NOT_BLOCKS = 0xA2A00044,
    LC_ERR_PADDING_SUFFIX = 0xA2A00048,
    LC_ERR_CLOCK = 0xA2A00100,
    LC_ERR_BASE64_ENCODE = 0xA2A00200,
    LC_ERR_BASE64_LINE = 0xA2A00201,
    LC_ERR_BASE64_END = 0xA2A00202,
    LC_ERR_BASE64_BLOCK = 0xA2A00203,
    LC_ERR_ENC_INIT = 0xA2A00208,
    LC_ERR_ENC_UPDATE = 0xA2A00209,
    LC_ERR_ENC_FINAL = 0xA2A0020A,
    LC_ERR_DEC_INIT = 0xA2A0020B,
    LC_ERR_DEC_UPDATE = 0xA2A0020C,
    LC_ERR_DEC_FINAL = 0xA2A0020D,
};

// Inputs of one piece are at most 100 MiB.
constexpr long long kLocalCipherMaxPiece = 104857600;

// The code of a failed SM4 call (-3, -202, ...): 0xA2A0F000 + n.
inline int Sm4FailureCode(int sm4Code)
{
    return static_cast<int>(0xA2A0F000u + static_cast<unsigned int>(-sm4Code));
}

inline int LocalCode(LocalCipherCode code)
{
    return static_cast<int>(code);
}
