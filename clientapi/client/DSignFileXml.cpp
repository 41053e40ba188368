/*
 * Writes and reads the small DSign document by plain string work, without an XML parser. Build
 * inserts its texts unescaped, which suits Base64 because that alphabet has no markup characters.
 * Split takes the first match of each tag.
 */
#include "clientapi/client/DSignFileXml.h"

std::string DSignFileXml::Build(const std::string& nameBase64, const std::string& contentBase64)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\" standalone=\"no\"?>";
    xml += "\r\n<DSign>\r\n\t<File>\r\n\t\t<name>";
    xml += nameBase64;
    xml += "</name>\r\n\t\t<content>";
    xml += contentBase64;
    xml += "</content>\r\n\t</File>\r\n</DSign>";
    return xml;
}

namespace {

// The closing tag is searched only after the opening one, and out stays unchanged on failure.
bool Between(const std::string& xml, const char* open, const char* close, std::string& out)
{
    const size_t start = xml.find(open);
    if (start == std::string::npos)
        return false;
    const size_t from = start + std::char_traits<char>::length(open);
    const size_t end = xml.find(close, from);
    if (end == std::string::npos)
        return false;
    out = xml.substr(from, end - from);
    return true;
}

}  // namespace

bool DSignFileXml::Split(const std::string& xml, std::string& nameBase64, std::string& contentBase64)
{
    // When only the content is missing, nameBase64 has already been overwritten although the
    // result is false.
    return Between(xml, "<name>", "</name", nameBase64) && Between(xml, "<content>", "</content>", contentBase64);
}
