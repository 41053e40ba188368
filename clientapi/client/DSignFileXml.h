// The DSign XML document that carries one file block: the file name and the block, each in Base64.
#pragma once

#include <string>

class DSignFileXml
{
public:
    // The document around two Base64 texts.
    static std::string Build(const std::string& nameBase64, const std::string& contentBase64);
    // The texts between "<name>" and "</name" and between "<content>" and "</content>"; false when a tag
    // is missing.
    static bool Split(const std::string& xml, std::string& nameBase64, std::string& contentBase64);
};
