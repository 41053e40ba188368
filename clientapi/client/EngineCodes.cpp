/*
 * Holds the code lists by which the request engines decide what a request carries and how its
 * reply is handled. Callers pick the plain or the pooled table and test a code with In. The tables
 * are built on first use and deliberately not deleted, so references to them stay valid until the
 * process ends, even in static destructors.
 */
#include "clientapi/client/EngineCodes.h"

#include <algorithm>

namespace enginecodes {

// A linear search, so the order of codes in a list has no meaning.
bool In(int code, const std::vector<int>& codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

const SignTable& PlainSign()
{
    // The values are matched to the SignTable fields by position: a new field in the struct needs
    // its value at the same place in both sign tables.
    static const SignTable* const table = new SignTable([] {
        return SignTable{
            {42, 44, 45, 46, 47, 64},
            {3, 41, 46, 51, 63, 74},
            {1, 2, 9, 43, 44, 45, 48, 50, 53, 54, 55, 62, 65, 66, 67, 68, 69, 73, 76, 78, 81},
            false,
            {8},
            {51},
            {},
        };
    }());
    return *table;
}

const SignTable& PooledSign()
{
    // Here the third list is an exclusion list: code 42 is absent and so sends "CertId", code 3 is
    // listed and does not. In the plain table it works the other way round, so a code must not be
    // copied across unthinkingly.
    static const SignTable* const table = new SignTable([] {
        return SignTable{
            {42, 45, 47, 64},
            {3, 41, 46, 51, 52, 55, 63, 74, 75, 80, 83, 84, 85, 86},
            {3, 6, 8, 28, 29, 30, 41, 46, 48, 51, 52, 55, 56, 57, 61, 63, 74, 75, 80, 83, 84, 85, 86, 90},
            true,
            {8, 56},
            {51, 52, 84, 85},
            {1, 2, 9, 43, 53, 54, 55},
        };
    }());
    return *table;
}

const VerifyTable& PlainVerify()
{
    // Also filled by position; the empty braces stand for fields without codes and keep the later
    // lists in their places.
    static const VerifyTable* const table = new VerifyTable([] {
        return VerifyTable{
            {44, 45, 46, 47},
            {8, 39},
            {1, 2, 3, 9, 43, 44, 45, 53, 54, 55, 62, 65, 67, 69, 70, 73, 74, 76, 81},
            {},
            {59},
            {0, 1, 8, 24, 39, 44, 45, 54, 62, 63, 65, 70, 73},
            {7, 50},
            {},
        };
    }());
    return *table;
}

const VerifyTable& PooledVerify()
{
    static const VerifyTable* const table = new VerifyTable([] {
        return VerifyTable{
            {42, 45, 46, 47, 64},
            {8, 56},
            {1, 2, 3, 9, 43, 44, 45, 46, 53, 54, 55, 66, 69, 74, 75, 77, 79, 80, 82, 83},
            {51, 52, 85, 86},
            {59, 79},
            {0, 1, 8, 24, 39, 44, 45, 46, 54, 56, 63, 82, 83, 88},
            {7},
            {1, 2, 9, 43, 44, 53, 54, 55, 82, 83},
        };
    }());
    return *table;
}

const std::vector<int>& NoDataCodes()
{
    static const std::vector<int>* const codes =
        new std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 26, 29, 30, 34, 40};
    return *codes;
}

const std::vector<int>& SignDecoded()
{
    static const std::vector<int>* const codes = new std::vector<int>{10, 12, 20, 22, 24, 26, 31, 33, 34};
    return *codes;
}

const std::vector<int>& VerifyCopyOut()
{
    static const std::vector<int>* const codes = new std::vector<int>{2, 3, 4, 5, 9, 41, 43, 53, 55};
    return *codes;
}

// These are transport result codes, not request codes like those in the other lists.
const std::vector<int>& SocketDropCodes()
{
    static const std::vector<int>* const codes =
        new std::vector<int>{3802, 3803, 3804, 3805, 3806, 3808, 3809, 3810, 3814};
    return *codes;
}

}  // namespace enginecodes
