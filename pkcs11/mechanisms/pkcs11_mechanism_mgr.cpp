/*
 * Holds the fixed mechanism table and gives each manager its own copy, which find searches by
 * type. The size columns do not share one unit: the SM2 row 0x83000000 has 256, which is bits,
 * while the SM4 row 0x83000401 has 16, which is bytes. Code that compares key sizes with a row
 * must allow for that.
 */
#include "pkcs11/mechanisms/pkcs11_mechanism_mgr.h"

#include <iterator>

namespace pkcs11 {
namespace {

// {type, minimum key size, maximum key size, flags}, in the order C_GetMechanismList lists them.
const pkcs11_mechanism kMechanismTable[] = {
    {0x0, 1024, 2048, 0x10001},        {0x1, 1024, 2048, 0x62B01},        {0x3, 1024, 2048, 0x2B01},
    {0x6, 1024, 2048, 0x2801},         {0xA, 1024, 2048, 0x10001},        {0xB, 1024, 2048, 0x2801},
    {0xC, 1024, 2048, 0x2801},         {0x40, 1024, 2048, 0x2801},        {0x41, 1024, 2048, 0x2801},
    {0x42, 1024, 2048, 0x2801},        {0x5, 1024, 2048, 0x2801},         {0x210, 128, 128, 0x401},
    {0x220, 160, 160, 0x401},          {0x250, 256, 256, 0x401},          {0x270, 512, 512, 0x401},
    {0x120, 64, 64, 0x8001},           {0x121, 64, 64, 0x60301},          {0x122, 64, 64, 0x60301},
    {0x125, 64, 64, 0x60301},          {0x131, 192, 192, 0x8001},         {0x132, 192, 192, 0x60301},
    {0x133, 192, 192, 0x60301},        {0x136, 192, 192, 0x60301},        {0x1080, 16, 32, 0x8001},
    {0x1081, 16, 32, 0x60301},         {0x1082, 16, 32, 0x60301},         {0x1085, 16, 32, 0x60301},
    {0x100, 8, 1024, 0x8000},          {0x101, 1, 1024, 0x300},           {0x102, 1, 1024, 0x300},
    {0x110, 8, 2048, 0x8000},          {0x111, 8, 2048, 0x300},           {0x390, 128, 128, 0x80000},
    {0x392, 160, 160, 0x80000},        {0x393, 256, 256, 0x80000},        {0x395, 512, 512, 0x80000},
    {0x83000000, 256, 256, 0x2B01},    {0x83000001, 256, 256, 0x2801},    {0x83000100, 16, 16, 0x8001},
    {0x83000101, 16, 16, 0x60301},     {0x83000102, 16, 16, 0x60301},     {0x83000103, 16, 16, 0x60301},
    {0x83000300, 256, 256, 0x401},     {0x83000400, 16, 16, 0x8001},      {0x83000401, 16, 16, 0x60301},
    {0x83000402, 16, 16, 0x60301},     {0x83000403, 16, 16, 0x60301},
};

}  // namespace

// Copies the rows in table order, and that order is what rows() exposes. No method changes them
// afterwards.
pkcs11_mechanism_mgr::pkcs11_mechanism_mgr() : rows_(std::begin(kMechanismTable), std::end(kMechanismTable)) {}

// Scans from the front and returns the first match, so a repeated type would hide its later row.
// The pointer leads into rows_ and is good only as long as this manager lives.
const pkcs11_mechanism* pkcs11_mechanism_mgr::find(CK_MECHANISM_TYPE type) const {
    for (const pkcs11_mechanism& row : rows_)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace pkcs11
