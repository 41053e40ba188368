/*
 * Reduces a reply's file name to its last component and appends that to the caller's folder.
 */
#include "clientapi/transport/service/ReplyFileName.h"

std::string ReplyFileName::BaseName(const std::string& replyName)
{
    const size_t cut = replyName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? replyName : replyName.substr(cut + 1);
    // Cuts at an embedded NUL, where C file functions would stop reading; this precedes the dot
    // check, so "..\0x" is refused too.
    const size_t zero = name.find('\0');
    if (zero != std::string::npos)
        name.resize(zero);
    if (name == "." || name == "..")
        return std::string();
    return name;
}

bool ReplyFileName::Join(const std::string& folder, const std::string& replyName, std::string& out)
{
    const std::string name = BaseName(replyName);
    if (name.empty())
        return false;
    out = folder;
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out += '/';
    out += name;
    return true;
}
