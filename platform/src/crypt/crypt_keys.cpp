// Keys of provider contexts: user keys, generation, RSA key blobs.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "crypt_handles.h"

namespace platform_crypt {

namespace {

// Creates, imports and exports the keys of provider contexts and hands them out as key handles.
// Generated keys and imported private keys are put into the context's container and saved through
// its provider before a handle is returned; imported public keys live only in their handle. RSA
// blobs are written and read by two matching routines that share one field order and one set of
// length formulas, so a change in one needs the same change in the other. Export works from the
// handle alone and honours the exportable mark given when it was made.
const DWORD kRsa1 = 0x31415352;  // "RSA1"
const DWORD kRsa2 = 0x32415352;  // "RSA2"

// Copies the value in host byte order, which equals the blob's little-endian order on a
// little-endian machine.
void PutDword(Bytes& out, DWORD value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof(value));
}

// Appends one number of the key, least significant byte first and zero-padded to length. Fails
// when the key lacks that number, as a public key lacks its factors, or when it does not fit; out
// may have grown by then, so the caller must drop it.
bool PutBn(Bytes& out, EVP_PKEY* key, const char* name, size_t length) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) return false;
  size_t offset = out.size();
  out.resize(offset + length);
  bool ok = BN_bn2lebinpad(bn, out.data() + offset, static_cast<int>(length)) == static_cast<int>(length);
  // Wiped as well as freed, since the number may be a private factor or exponent.
  BN_clear_free(bn);
  return ok;
}

// Accepts a key specification or an RSA algorithm identifier for the same purpose; 0 means
// neither.
DWORD KeySpecFor(ALG_ID algid) {
  if (algid == AT_KEYEXCHANGE || algid == CALG_RSA_KEYX) return AT_KEYEXCHANGE;
  if (algid == AT_SIGNATURE || algid == CALG_RSA_SIGN) return AT_SIGNATURE;
  return 0;
}

// A PRIVATEKEYBLOB or PUBLICKEYBLOB of an RSA key.
bool RsaBlob(EVP_PKEY* key, DWORD keySpec, bool isPrivate, Bytes* out) {
  if (!EVP_PKEY_is_a(key, "RSA")) return false;
  DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(key));
  // Bytes of the modulus and of a prime, rounded up: 2048 bits give 256 and 128, 1025 bits give
  // 129 and 65.
  size_t full = (bits + 7) / 8, half = (bits + 15) / 16;
  BLOBHEADER header{static_cast<BYTE>(isPrivate ? PRIVATEKEYBLOB : PUBLICKEYBLOB), CUR_BLOB_VERSION, 0,
                    static_cast<ALG_ID>(keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX)};
  const BYTE* h = reinterpret_cast<const BYTE*>(&header);
  out->assign(h, h + sizeof(header));
  PutDword(*out, isPrivate ? kRsa2 : kRsa1);
  PutDword(*out, bits);
  BIGNUM* e = nullptr;
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e)) return false;
  PutDword(*out, static_cast<DWORD>(BN_get_word(e)));
  BN_free(e);
  if (!PutBn(*out, key, OSSL_PKEY_PARAM_RSA_N, full)) return false;
  if (!isPrivate) return true;
  // The order is fixed by the blob format and RsaFromBlob reads it back by position. A 2048-bit
  // private key takes 20 + 256 + 5 * 128 + 256 = 1172 bytes.
  return PutBn(*out, key, OSSL_PKEY_PARAM_RSA_FACTOR1, half) && PutBn(*out, key, OSSL_PKEY_PARAM_RSA_FACTOR2, half) &&
         PutBn(*out, key, OSSL_PKEY_PARAM_RSA_EXPONENT1, half) &&
         PutBn(*out, key, OSSL_PKEY_PARAM_RSA_EXPONENT2, half) &&
         PutBn(*out, key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half) && PutBn(*out, key, OSSL_PKEY_PARAM_RSA_D, full);
}

// Builds an RSA key from a blob, or returns null when the blob is malformed or OpenSSL rejects its
// numbers. The caller owns the key.
EVP_PKEY* RsaFromBlob(const BYTE* data, DWORD size, bool* isPrivate, ALG_ID* algid) {
  if (!data || size < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY)) return nullptr;
  BLOBHEADER header;
  RSAPUBKEY rsa;
  // Copied out because the caller's bytes need not be aligned for these structures.
  std::memcpy(&header, data, sizeof(header));
  std::memcpy(&rsa, data + sizeof(header), sizeof(rsa));
  *algid = header.aiKeyAlg;
  *isPrivate = header.bType == PRIVATEKEYBLOB;
  // The magic must agree with the blob type. The limits on bitlen also keep the length sums below
  // small.
  if ((header.bType != PRIVATEKEYBLOB && header.bType != PUBLICKEYBLOB) ||
      rsa.magic != (*isPrivate ? kRsa2 : kRsa1) || rsa.bitlen < 256 || rsa.bitlen > 16384) {
    return nullptr;
  }
  size_t full = (rsa.bitlen + 7) / 8, half = (rsa.bitlen + 15) / 16;
  size_t need = sizeof(header) + sizeof(rsa) + full + (*isPrivate ? 5 * half + full : 0);
  // Checked once for the whole blob, so the reads below need no checks of their own. Bytes after
  // the last number are ignored.
  if (size < need) return nullptr;
  const BYTE* p = data + sizeof(header) + sizeof(rsa);
  std::vector<BIGNUM*> numbers;
  // Reads the next n bytes as a number and moves on, so the order of the calls must follow the
  // blob. The list keeps the numbers for freeing at the end.
  auto take = [&](size_t n) {
    numbers.push_back(BN_lebin2bn(p, static_cast<int>(n), nullptr));
    p += n;
    return numbers.back();
  };
  BIGNUM* e = BN_new();
  BN_set_word(e, rsa.pubexp);
  numbers.push_back(e);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, take(full));
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  if (*isPrivate) {
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, take(half));
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, take(half));
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, take(half));
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, take(half));
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, take(half));
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, take(full));
  }
  // The builder only refers to the pushed numbers until this call copies them, so they must not be
  // freed earlier.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && params && EVP_PKEY_fromdata_init(ctx) == 1) {
    EVP_PKEY_fromdata(ctx, &key, *isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  for (BIGNUM* bn : numbers) BN_clear_free(bn);
  return key;
}

// Passes the caller's reference to key on to the new handle, so callers must not free it
// afterwards. The handle also holds the provider context.
BOOL ReturnKey(EVP_PKEY* key, DWORD keySpec, bool exportable, std::shared_ptr<ProvHandle> prov, HCRYPTKEY* phKey) {
  auto handle = std::make_shared<KeyHandle>();
  handle->key = key;
  handle->keySpec = keySpec;
  handle->exportable = exportable;
  handle->prov = std::move(prov);
  *phKey = AddKey(handle);
  return TRUE;
}

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  if (phUserKey) *phUserKey = 0;
  auto prov = FindProv(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (!phUserKey) return Fail(ERROR_INVALID_PARAMETER);
  if (!prov->container) return Fail(NTE_NO_KEY);
  bool exportable = false;
  EVP_PKEY* key = prov->container->GetKey(dwKeySpec, &exportable);
  if (!key) return Fail(NTE_NO_KEY);
  return ReturnKey(key, dwKeySpec, exportable, prov, phUserKey);
}

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  if (phKey) *phKey = 0;
  auto prov = FindProv(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (!phKey) return Fail(ERROR_INVALID_PARAMETER);
  DWORD keySpec = KeySpecFor(Algid);
  if (!keySpec) return Fail(NTE_BAD_ALGID);
  if (!prov->container) return Fail(NTE_BAD_KEYSET);
  // The upper 16 bits of the flags carry the key length: 0x04000000 asks for 1024 bits, and zero
  // there selects 2048.
  unsigned int bits = dwFlags >> 16 ? dwFlags >> 16 : 2048;
  if (bits < 512 || bits > 16384) return Fail(NTE_BAD_FLAGS);
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (!key) return Fail(NTE_FAIL);
  bool exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
  prov->container->SetKey(keySpec, key, exportable);
  // The handle is returned only after the container was saved. This function still holds its own
  // reference to key after SetKey, so it frees it on failure.
  DWORD error = prov->provider->Save(prov->container);
  if (error) {
    EVP_PKEY_free(key);
    return Fail(error);
  }
  return ReturnKey(key, keySpec, exportable, prov, phKey);
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey) {
  if (phKey) *phKey = 0;
  auto prov = FindProv(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (!phKey || !pbData) return Fail(ERROR_INVALID_PARAMETER);
  if (hPubKey) return Fail(NTE_BAD_KEY);
  bool isPrivate = false;
  ALG_ID algid = 0;
  EVP_PKEY* key = RsaFromBlob(pbData, dwDataLen, &isPrivate, &algid);
  if (!key) return Fail(NTE_BAD_DATA);
  // An algorithm other than CALG_RSA_SIGN in the blob makes the key a key-exchange key.
  DWORD keySpec = algid == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
  bool exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
  // Only a private key needs a container; a public key can be imported into a context without one.
  if (isPrivate) {
    if (!prov->container) {
      EVP_PKEY_free(key);
      return Fail(NTE_BAD_KEYSET);
    }
    prov->container->SetKey(keySpec, key, exportable);
    DWORD error = prov->provider->Save(prov->container);
    if (error) {
      EVP_PKEY_free(key);
      return Fail(error);
    }
  }
  // Public keys count as exportable whatever the flags say.
  return ReturnKey(key, keySpec, exportable || !isPrivate, prov, phKey);
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen) {
  auto key = FindKey(hKey);
  if (!key) return Fail(NTE_BAD_KEY);
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (hExpKey || dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwBlobType != PRIVATEKEYBLOB && dwBlobType != PUBLICKEYBLOB) return Fail(NTE_BAD_TYPE);
  bool isPrivate = dwBlobType == PRIVATEKEYBLOB;
  // The mark protects only the private half; the public blob can be exported from the same handle.
  if (isPrivate && !key->exportable) return Fail(NTE_BAD_KEY_STATE);
  Bytes blob;
  if (!RsaBlob(key->key, key->keySpec, isPrivate, &blob)) return Fail(NTE_BAD_TYPE);
  BOOL ok = CopyOut(blob.data(), blob.size(), pbData, pdwDataLen);
  // The last error from CopyOut, such as ERROR_MORE_DATA, is kept across the wipe of the blob,
  // which may hold private numbers.
  DWORD error = GetLastError();
  OPENSSL_cleanse(blob.data(), blob.size());
  SetLastError(error);
  return ok;
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey) {
  (void)dwCertEncodingType;
  if (phKey) *phKey = 0;
  auto prov = FindProv(hCryptProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (!pInfo || !phKey) return Fail(ERROR_INVALID_PARAMETER);
  EVP_PKEY* key = PublicKeyFromInfo(*pInfo);
  if (!key) return Fail(CRYPT_E_ASN1_BADTAG);
  // The key is not stored in a container. It may be of another kind than RSA, in which case
  // CryptExportKey refuses it with NTE_BAD_TYPE.
  return ReturnKey(key, AT_KEYEXCHANGE, true, prov, phKey);
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) { return RemoveKey(hKey) ? TRUE : Fail(NTE_BAD_KEY); }
