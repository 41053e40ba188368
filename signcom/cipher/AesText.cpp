/*
 * Turns text into padded AES-CBC ciphertext in Base64 and back. Both encrypting functions go
 * through EncryptPadded and differ in where the key comes from, while the chain block is taken
 * from the current service keys in either case. A cipher failure gives an empty string.
 */
#include "signcom/cipher/AesText.h"

#include <vector>

#include "signcom/cipher/AES.h"
#include "signcom/cipher/Base64Text.h"
#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/log/DailyLog.h"
#include "signcom/text/AnsiTexts.h"

namespace signcom {

namespace {

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

std::string EncryptPadded(const std::string& text, const std::string& key, const std::string& iv) {
  // Padding is added even after a full block: 5 bytes grow to 16 with eleven bytes of value 11,
  // and 16 bytes grow to 32 with sixteen of value 16.
  size_t padded = (text.size() / AES::kBlockSize + 1) * AES::kBlockSize;
  std::vector<uint8_t> buffer(padded, static_cast<uint8_t>(padded - text.size()));
  std::copy(text.begin(), text.end(), buffer.begin());
  AES aes;
  if (!aes.MakeKey(Bytes(key), Bytes(iv)) || !aes.EncryptCbc(buffer.data(), buffer.data(), buffer.size()))
    return std::string();
  return Base64Encode(buffer.data(), buffer.size());
}

// Removes PKCS#7 padding; false (buffer cleared) when the padding bytes disagree.
bool Unpad(std::string& bytes) {
  int value = static_cast<signed char>(bytes.back());
  // A last byte outside the range from 1 to the text length is not taken as padding, and the text
  // stays as it is.
  if (value <= 0 || static_cast<size_t>(value) > bytes.size()) return true;
  for (size_t i = bytes.size() - value; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != value) {
      bytes.clear();
      return false;
    }
  }
  bytes.resize(bytes.size() - value);
  return true;
}

}  // namespace

std::string AesEncryptBase64(const std::string& text) {
  SealServiceKeys keys = CurrentSealServiceKeys();
  return EncryptPadded(text, keys.aesKey, keys.aesIv);
}

std::string AesEncryptWithKey(const std::string& text, const std::string& key) {
  // MakeKey reads 16 bytes through a bare pointer, so a shorter key must be stopped here; a longer
  // one is cut to its first 16.
  if (key.size() < AES::kKeyLength) {
    WriteToLog("AesEncryptWithKey key length %zu is below 16", key.size());
    return std::string();
  }
  return EncryptPadded(text, key.substr(0, AES::kKeyLength), CurrentSealServiceKeys().aesIv);
}

std::string AesDecryptBase64(const std::string& base64) {
  std::string bytes = Base64Decode(base64);
  if (bytes.empty()) return std::string();
  if (bytes.size() % AES::kBlockSize == 0) {
    SealServiceKeys keys = CurrentSealServiceKeys();
    AES aes;
    auto* data = reinterpret_cast<uint8_t*>(&bytes[0]);
    if (!aes.MakeKey(Bytes(keys.aesKey), Bytes(keys.aesIv)) || !aes.DecryptCbc(data, data, bytes.size()))
      return std::string();
  }
  if (!Unpad(bytes)) WriteToLog("%s", kTextUnpadFailed);
  // Cuts at the first zero byte; without one, find gives npos and substr keeps the whole text.
  return bytes.substr(0, bytes.find('\0'));
}

}  // namespace signcom
