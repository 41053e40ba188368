// Text helpers shared by the server: code pages, the module's folder, Base64 text and a splitter.
#pragma once

#include <string>
#include <vector>

namespace signcom {

// ANSI (GBK) bytes to UTF-16, up to the first zero character.
std::u16string AnsiToWide(const std::string& text);
// UTF-16 to ANSI; characters the code page lacks become its default character.
std::string WideToAnsi(const std::u16string& text);
// Zero-terminated UTF-8 to ANSI; characters the code page lacks become its default character.
std::string Utf8ToAnsi(const char* text);
// A new zero-terminated copy (freed with delete[]), or null for an empty text.
char16_t* CopyWideText(const std::u16string& text);

// Base64 text (ANSI) to bytes through the certificate wrapper's codec; false for an empty text, which
// leaves out as it was.
bool Base64TextToBytes(std::string& out, const std::string& text);
// Bytes to Base64 text (standard alphabet, padding, no line breaks); false for no bytes.
bool BytesToBase64Text(std::string& out, const std::string& bytes);

// An ANSI path as the host names it; a character the code page lacks does not survive the way back,
// so such a path names no existing file.
std::string HostPathOfAnsi(const std::string& path);

// The folder of this module's file, ending in "/" (ANSI).
std::string GetProgramDir();

// Splits at every byte of delimiters; a trailing empty piece is dropped.
std::vector<std::string> SplitText(const std::string& text, const std::string& delimiters);

}  // namespace signcom
