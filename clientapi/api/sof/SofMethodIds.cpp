/*
 * Translates between method numbers and algorithm names over two constant tables. The Find
 * functions go from a number to its row by exact match, and the Of functions go from a pair of
 * names to the number's decimal text by prefix. Both directions scan the same rows, so one table
 * edit changes both.
 */
#include "clientapi/api/sof/SofMethodIds.h"

#include <cctype>
#include <cstring>

namespace sofids {

namespace {

// Answer order: the first row whose tests hold wins.
const SignMethod kSignMethods[] = {
    {65537, "rsa", "sm3"},
    {131585, "sm2", "sm3"},
    {65538, "rsa", "sha1"},
    {65540, "rsa", "sha256"},
};

// Each id is a cipher base (256, 512 or 1024) plus a mode value: ecb 1, cbc 2, cfb 4, ofb 8, mac
// 16. So 1026 = 1024 + 2 is SM4 in cbc mode.
const EncryptMethod kEncryptMethods[] = {
    {257, "SM1", "ecb"},    {258, "SM1", "cbc"},    {260, "SM1", "cfb"},    {264, "SM1", "ofb"},
    {272, "SM1", "mac"},    {513, "SSF33", "ecb"},  {514, "SSF33", "cbc"},  {516, "SSF33", "cfb"},
    {520, "SSF33", "ofb"},  {528, "SSF33", "mac"},  {1025, "SM4", "ecb"},   {1026, "SM4", "cbc"},
    {1028, "SM4", "cfb"},   {1032, "SM4", "ofb"},   {1040, "SM4", "mac"},
};

std::string Cased(const char* text, int (*convert)(int))
{
    std::string out;
    // The cast to unsigned char is needed because the ctype functions are undefined for negative
    // values other than EOF.
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<char>(convert(static_cast<unsigned char>(*p))));
    return out;
}

// member starts with word in its all-lower or all-upper spelling.
bool StartsWithEitherCase(const std::string& member, const char* word)
{
    const std::string lower = Cased(word, std::tolower);
    const std::string upper = Cased(word, std::toupper);
    // "RSA2048" matches rsa, but the mixed spelling "Rsa" fails both tests, and so does a member
    // shorter than the word.
    return member.compare(0, lower.size(), lower) == 0 || member.compare(0, upper.size(), upper) == 0;
}

}  // namespace

const SignMethod* FindSignMethod(int id)
{
    for (const SignMethod& row : kSignMethods)
        if (row.id == id)
            return &row;
    return nullptr;
}

const EncryptMethod* FindEncryptMethod(int id)
{
    for (const EncryptMethod& row : kEncryptMethods)
        if (row.id == id)
            return &row;
    return nullptr;
}

std::string SignMethodOf(const std::string& keyAlg, const std::string& digest)
{
    for (const SignMethod& row : kSignMethods)
        if (StartsWithEitherCase(keyAlg, row.keyAlg) && StartsWithEitherCase(digest, row.digest))
            return std::to_string(row.id);
    return std::string();
}

std::string EncryptMethodOf(const std::string& alg, const std::string& mode)
{
    for (const EncryptMethod& row : kEncryptMethods)
        if (StartsWithEitherCase(alg, row.alg) && StartsWithEitherCase(mode, row.mode))
            return std::to_string(row.id);
    return std::string();
}

}  // namespace sofids
