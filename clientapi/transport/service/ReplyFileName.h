// Joins a file name taken from a server reply to a folder the caller chose: only the name's last
// component is kept, so no reply can place a file outside that folder.
#pragma once

#include <string>

class ReplyFileName
{
public:
    // The last component after "/" or "\\"; empty for "", "." and "..".
    static std::string BaseName(const std::string& replyName);
    // folder + "/" + BaseName(replyName); false (out untouched) when no usable name remains.
    static bool Join(const std::string& folder, const std::string& replyName, std::string& out);
};
