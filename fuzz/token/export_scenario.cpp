/*
 * Drives the exported SKF functions through one complete session, from listing devices to
 * disconnecting. Each level opens a handle, passes it down to the next helper and closes it
 * afterwards: device, application, container, then the session key and digest objects.
 * Variable-length answers mostly pass through QueryThenRead, whose name lists are split by Names
 * and decide what is opened next. Most failures are ignored, so the run continues with whatever
 * still works. The order of calls matters, because recorded seeds hold the token's replies in the
 * order these calls draw them.
 */
#include "token/export_scenario.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fuzz_check.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/token_api.h"
#include "skf/frame/skf_types.h"

extern "C" {
ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
ULONG SKF_DisConnectDev(DEVHANDLE hDev);
ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
}

namespace fuzz {
namespace {

// Limits what a size answer can make the scenario allocate to 65536 bytes.
constexpr ULONG kMaxArea = 1 << 16;
constexpr ULONG kUserPin = 1;
constexpr ULONG kKeySpec = 1;
constexpr ULONG kRsaBlock = 128;
constexpr ULONG kSm2CipherLength = 16;
constexpr ULONG kSm4Block = 16;

// A size query, then a read into an area of exactly the size answered; the bytes read.
template <typename Read>
std::vector<BYTE> QueryThenRead(Read read) {
  // An empty result stands for a failed query, a size of zero or above the limit, or a failed
  // read; callers treat them alike. The read may answer fewer bytes than the query announced, but
  // not more.
  ULONG size = 0;
  if (read(nullptr, &size) != SAR_OK || size == 0 || size > kMaxArea) return {};
  std::unique_ptr<BYTE[]> area(new BYTE[size]);
  ULONG length = size;
  if (read(area.get(), &length) != SAR_OK) return {};
  FUZZ_CHECK(length <= size);
  return std::vector<BYTE>(area.get(), area.get() + length);
}

// Zero-terminated names of a name list, at most four.
std::vector<std::string> Names(const std::vector<BYTE>& list) {
  // The list comes from the token's replies and may lack its closing zeros, so each access is
  // bounded by the list's size. The bytes "A", zero, "B", zero, zero give "A" and "B".
  std::vector<std::string> names;
  size_t i = 0;
  while (i < list.size() && list[i] && names.size() < 4) {
    std::string name;
    while (i < list.size() && list[i]) name.push_back(static_cast<char>(list[i++]));
    names.push_back(name);
    ++i;
  }
  return names;
}

// Signing and decryption with the container's keys; every answer stays within its area.
void UseContainerKeys(HCONTAINER cont) {
  // Each key operation is tried whatever type the container reports, so RSA calls also meet SM2
  // containers and the reverse. The inputs are fixed bytes and no result is compared.
  std::vector<BYTE> digest(32, 0x5A);
  QueryThenRead([&](BYTE* out, ULONG* len) {
    return SKF_RSASignData(cont, digest.data(), static_cast<ULONG>(digest.size()), out, len);
  });
  // Allocated on its own at exactly the structure's size, so that a write past its end can be
  // noticed.
  std::unique_ptr<ECCSIGNATUREBLOB> signature(new ECCSIGNATUREBLOB);
  SKF_ECCSignData(cont, digest.data(), static_cast<ULONG>(digest.size()), signature.get());

  // 128 bytes is one block of a 1024-bit RSA key.
  std::vector<BYTE> rsaCipher(kRsaBlock, 0x33);
  QueryThenRead([&](BYTE* out, ULONG* len) {
    return SKF_RSADecrypt(cont, kKeySpec, rsaCipher.data(), kRsaBlock, out, len);
  });
  QueryThenRead([&](BYTE* out, ULONG* len) { return SKF_RSAPrvKeyDecrypt(cont, rsaCipher.data(), kRsaBlock, out, len); });

  // The cipher blob is allocated with room for exactly its stated cipher length.
  const size_t blobSize = offsetof(ECCCIPHERBLOB, Cipher) + kSm2CipherLength;
  std::unique_ptr<BYTE[]> blobArea(new BYTE[blobSize]);
  std::memset(blobArea.get(), 0x44, blobSize);
  auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(blobArea.get());
  // Set after the fill, which would otherwise leave 0x44 in each byte of the length and announce
  // far more cipher text than the area holds.
  blob->CipherLen = kSm2CipherLength;
  QueryThenRead([&](BYTE* out, ULONG* len) { return SKF_ECCPrvKeyDecrypt(cont, blob, out, len); });
}

// The name is taken by value because the call wants a writable string, and &name[0] must not
// expose the caller's copy.
void UseContainer(HAPPLICATION app, std::string name) {
  HCONTAINER cont = nullptr;
  if (SKF_OpenContainer(app, &name[0], &cont) != SAR_OK) return;
  ULONG type = 0;
  SKF_GetContainerType(cont, &type);
  // Containers can hold a signing and an encryption pair; the flag selects which certificate and
  // public key is exported.
  for (BOOL sign : {TRUE, FALSE}) {
    QueryThenRead([&](BYTE* out, ULONG* len) { return SKF_ExportCertificate(cont, sign, out, len); });
    QueryThenRead([&](BYTE* out, ULONG* len) { return SKF_ExportPublicKey(cont, sign, out, len); });
  }
  UseContainerKeys(cont);
  SKF_CloseContainer(cont);
}

void UseApplication(HAPPLICATION app) {
  ULONG maxRetries = 0, remaining = 0;
  BOOL defaultPin = FALSE;
  SKF_GetPINInfo(app, kUserPin, &maxRetries, &remaining, &defaultPin);
  char pin[] = "123456";
  ULONG retries = 0;
  // The outcome is not examined: files and containers are visited after a refused PIN as well.
  SKF_VerifyPIN(app, kUserPin, pin, &retries);

  std::vector<BYTE> files = QueryThenRead(
      [&](BYTE* out, ULONG* len) { return SKF_EnumFiles(app, reinterpret_cast<LPSTR>(out), len); });
  for (std::string file : Names(files)) {
    FILEATTRIBUTE attr;
    std::memset(&attr, 0, sizeof attr);
    SKF_GetFileInfo(app, &file[0], &attr);
    std::unique_ptr<BYTE[]> content(new BYTE[64]);
    ULONG length = 64;
    // The call gets 64 as both the amount wanted and the room, so a success may not report more
    // than 64.
    if (SKF_ReadFile(app, &file[0], 0, 64, content.get(), &length) == SAR_OK) FUZZ_CHECK(length <= 64);
  }

  std::vector<BYTE> conts = QueryThenRead(
      [&](BYTE* out, ULONG* len) { return SKF_EnumContainer(app, reinterpret_cast<LPSTR>(out), len); });
  for (const std::string& name : Names(conts)) UseContainer(app, name);
}

// Symmetric encryption and decryption, then a MAC, with a session key set on the device.
void UseSessionKey(DEVHANDLE dev) {
  BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  HANDLE handle = nullptr;
  if (SKF_SetSymmKey(dev, key, SGD_SM4_ECB, &handle) != SAR_OK || handle == nullptr) return;
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  // 32 bytes are two whole SM4 blocks, so the input needs no padding.
  std::vector<BYTE> plain(2 * kSm4Block, 0x61);
  if (SKF_EncryptInit(handle, param) == SAR_OK)
    QueryThenRead([&](BYTE* out, ULONG* len) {
      return SKF_Encrypt(handle, plain.data(), static_cast<ULONG>(plain.size()), out, len);
    });
  // Decryption is given the same fixed bytes and not the output of the encryption, so it runs even
  // if that failed.
  if (SKF_DecryptInit(handle, param) == SAR_OK)
    QueryThenRead([&](BYTE* out, ULONG* len) {
      return SKF_Decrypt(handle, plain.data(), static_cast<ULONG>(plain.size()), out, len);
    });
  HANDLE mac = nullptr;
  if (SKF_MacInit(handle, &param, &mac) == SAR_OK && mac != nullptr) {
    QueryThenRead([&](BYTE* out, ULONG* len) {
      return SKF_Mac(mac, plain.data(), static_cast<ULONG>(plain.size()), out, len);
    });
    // The MAC handle was derived from the key handle and is closed before it.
    SKF_CloseHandle(mac);
  }
  SKF_CloseHandle(handle);
}

// SM3 on the host and SHA-256 on the token.
void UseDigest(DEVHANDLE dev) {
  for (ULONG alg : {SGD_SM3, SGD_SHA256}) {
    HANDLE hash = nullptr;
    // A refused algorithm skips to the next one, so SHA-256 is still tried when SM3 fails.
    if (SKF_DigestInit(dev, alg, nullptr, nullptr, 0, &hash) != SAR_OK || hash == nullptr) continue;
    std::vector<BYTE> data(48, 0x62);
    QueryThenRead([&](BYTE* out, ULONG* len) {
      return SKF_Digest(hash, data.data(), static_cast<ULONG>(data.size()), out, len);
    });
    SKF_CloseHandle(hash);
  }
}

void UseDevice(DEVHANDLE dev) {
  std::unique_ptr<BYTE[]> random(new BYTE[16]);
  SKF_GenRandom(dev, random.get(), 16);
  UseSessionKey(dev);
  UseDigest(dev);
}

}  // namespace

void RunExportScenario(const char* reader) {
  // The listing is made for its own sake; the connection below uses the reader name the caller
  // passed in.
  std::vector<BYTE> devices =
      QueryThenRead([](BYTE* out, ULONG* len) { return SKF_EnumDev(TRUE, reinterpret_cast<LPSTR>(out), len); });
  (void)devices;
  std::string name(reader);
  DEVHANDLE dev = nullptr;
  if (SKF_ConnectDev(&name[0], &dev) != SAR_OK || dev == nullptr) return;
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  SKF_GetDevInfo(dev, &info);

  std::vector<BYTE> apps = QueryThenRead(
      [&](BYTE* out, ULONG* len) { return SKF_EnumApplication(dev, reinterpret_cast<LPSTR>(out), len); });
  for (std::string app : Names(apps)) {
    HAPPLICATION handle = nullptr;
    // An application that does not open is passed over, and the remaining ones and the device
    // calls still run.
    if (SKF_OpenApplication(dev, &app[0], &handle) != SAR_OK) continue;
    UseApplication(handle);
    SKF_CloseApplication(handle);
  }
  UseDevice(dev);
  SKF_DisConnectDev(dev);
}

}  // namespace fuzz
