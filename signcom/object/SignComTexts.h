// Messages of the signing object's own replies in the ANSI code page (GBK bytes).
#pragma once

namespace signcom {

// "未成功加载key驱动"
inline constexpr char kTextKeyDriverNotLoaded[] =
    "\xCE\xB4\xB3\xC9\xB9\xA6\xBC\xD3\xD4\xD8"
    "key"
    "\xC7\xFD\xB6\xAF";
// "未成功判断CA支持"
inline constexpr char kTextCaSupportUnknown[] =
    "\xCE\xB4\xB3\xC9\xB9\xA6\xC5\xD0\xB6\xCF"
    "CA"
    "\xD6\xA7\xB3\xD6";
// "未成功获取序列号"
inline constexpr char kTextSerialNumberUnknown[] = "\xCE\xB4\xB3\xC9\xB9\xA6\xBB\xF1\xC8\xA1\xD0\xF2\xC1\xD0\xBA\xC5";
// "匹配回调地址不能为空"
inline constexpr char kTextMatchUrlEmpty[] =
    "\xC6\xA5\xC5\xE4\xBB\xD8\xB5\xF7\xB5\xD8\xD6\xB7\xB2\xBB\xC4\xDC\xCE\xAA\xBF\xD5";
// "证书主题不能为空"
inline constexpr char kTextMatchSubjectEmpty[] = "\xD6\xA4\xCA\xE9\xD6\xF7\xCC\xE2\xB2\xBB\xC4\xDC\xCE\xAA\xBF\xD5";

}  // namespace signcom
