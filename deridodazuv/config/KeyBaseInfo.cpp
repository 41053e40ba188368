/*
 * Defaults the special members of the key-type record out of line; copies and moves go member by
 * member.
 */
#include "deridodazuv/config/KeyBaseInfo.h"

KeyBaseInfo::KeyBaseInfo() = default;
KeyBaseInfo::KeyBaseInfo(const KeyBaseInfo& other) = default;
KeyBaseInfo::KeyBaseInfo(KeyBaseInfo&& other) noexcept = default;
KeyBaseInfo& KeyBaseInfo::operator=(const KeyBaseInfo& other) = default;
KeyBaseInfo& KeyBaseInfo::operator=(KeyBaseInfo&& other) noexcept = default;
KeyBaseInfo::~KeyBaseInfo() = default;
