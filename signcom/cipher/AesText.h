// AES-128-CBC with PKCS#7 padding over texts, wrapped in Base64: the seal service's text cipher.
#pragma once

#include <string>

namespace signcom {

// Encrypts with the seal service's key and initialisation vector.
std::string AesEncryptBase64(const std::string& text);
// Encrypts with the first 16 bytes of key and the service's initialisation vector; a key shorter than
// 16 bytes gives an empty text and a log line.
std::string AesEncryptWithKey(const std::string& text, const std::string& key);
// Decrypts with the service's key; wrong padding gives an empty text and a log line.
std::string AesDecryptBase64(const std::string& base64);

}  // namespace signcom
