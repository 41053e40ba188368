/*
 * Checks two parts of the CryptoAPI layer: turning bytes into hex or Base64 text and back, and
 * recognising what an unlabelled blob or file contains. Both tests are table driven, so a new
 * format or input is mostly a new row. The first compares the text with literals and decodes it
 * again. The second builds its inputs with the OpenSSL helpers from the fixtures, then compares
 * the reported content type, format and returned handles.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/crypt_store.h"
#include "platform/crypt_string.h"
#include "platform/lasterror.h"

using namespace crypt_test;

TEST(CryptString, HexAndBase64BothWays) {
  Bytes data;
  // The values run from 0 to 17 * 15 = 255, so they just fit a BYTE. Eighteen bytes pass the
  // 16-byte hex line, giving a second line, and divide by three, so the Base64 has no padding.
  for (int i = 0; i < 18; ++i) data.push_back(static_cast<BYTE>(i * 15));
  struct Row {
    DWORD flags;
    const char* text;
  } rows[] = {
      {CRYPT_STRING_HEX,
       "00 0f 1e 2d 3c 4b 5a 69  78 87 96 a5 b4 c3 d2 e1\r\nf0 ff\r\n"},
      {CRYPT_STRING_HEXRAW | CRYPT_STRING_NOCRLF, "000f1e2d3c4b5a69788796a5b4c3d2e1f0ff"},
      {CRYPT_STRING_BASE64, "AA8eLTxLWml4h5altMPS4fD/\r\n"},
      {CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR,
       "-----BEGIN CERTIFICATE-----\nAA8eLTxLWml4h5altMPS4fD/\n-----END CERTIFICATE-----\n"},
  };
  for (const Row& row : rows) {
    DWORD count = 0;
    ASSERT_TRUE(CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()), row.flags, nullptr, &count));
    // The size query counts the terminating NUL, while the successful call below reports the
    // length without it.
    EXPECT_EQ(count, std::string(row.text).size() + 1);
    std::u16string text(count, u'\0');
    // One character too few must fail. The call gets its own copy of the count, so the full size
    // is still there for the real conversion.
    DWORD shortCount = count - 1;
    EXPECT_FALSE(CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()), row.flags, &text[0], &shortCount));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    ASSERT_TRUE(CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()), row.flags, &text[0], &count));
    EXPECT_EQ(count, std::string(row.text).size());
    text.resize(count);
    EXPECT_EQ(Narrow(text), row.text) << row.flags;
    Bytes back(64);
    DWORD size = static_cast<DWORD>(back.size());
    DWORD used = 0;
    // The mask drops the line-break modifiers, which sit in the high bits, and keeps the base
    // format. A length of 0 means the text ends at its NUL.
    ASSERT_TRUE(CryptStringToBinaryW(text.c_str(), 0, row.flags & 0xFFFF, back.data(), &size, nullptr, &used));
    back.resize(size);
    EXPECT_EQ(back, data) << row.flags;
  }
  DWORD size = 8;
  BYTE out[8];
  EXPECT_FALSE(CryptStringToBinaryA("zz", 0, CRYPT_STRING_HEX, out, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // "QUJD" alone decodes to "ABC", so it is the trailing "!" that must make the whole call fail.
  EXPECT_FALSE(CryptStringToBinaryA("QUJD!", 0, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
}

TEST(CryptQuery, RecognisesCertificatesCrlsMessagesAndPfx) {
  EVP_PKEY* key = NewRsaKey(1024);
  CertParams wanted;
  wanted.subject.parts = {{"CN", "Query"}};
  X509* x509 = MakeCert(wanted, key);
  Bytes der = Der(x509);
  std::string pem = Pem(x509);
  X509_CRL* crl = MakeCrl(x509, key, {{0x09}});
  std::string crlPem = Pem(crl);
  Bytes pfx = MakePfx(key, x509, {}, "pw");
  Bytes noise{1, 2, 3, 4, 5};
  struct Row {
    const char* name;
    Bytes data;
    DWORD content;
    DWORD format;
  } rows[] = {
      {"der certificate", der, CERT_QUERY_CONTENT_CERT, CERT_QUERY_FORMAT_BINARY},
      {"pem certificate", Bytes(pem.begin(), pem.end()), CERT_QUERY_CONTENT_CERT, CERT_QUERY_FORMAT_BASE64_ENCODED},
      {"pem crl", Bytes(crlPem.begin(), crlPem.end()), CERT_QUERY_CONTENT_CRL, CERT_QUERY_FORMAT_BASE64_ENCODED},
      {"pfx", pfx, CERT_QUERY_CONTENT_PFX, CERT_QUERY_FORMAT_BINARY},
      {"noise", noise, 0, 0},
  };
  for (Row& row : rows) {
    CERT_BLOB blob{static_cast<DWORD>(row.data.size()), row.data.data()};
    DWORD content = 0, format = 0;
    HCERTSTORE store = nullptr;
    const void* context = nullptr;
    BOOL ok = CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_ALL, 0,
                               nullptr, &content, &format, &store, nullptr, &context);
    // A content of 0 in the table marks input that must be refused, here five bytes that are no
    // known structure.
    if (!row.content) {
      EXPECT_FALSE(ok) << row.name;
      EXPECT_EQ(GetLastError(), CRYPT_E_NO_MATCH);
      continue;
    }
    ASSERT_TRUE(ok) << row.name;
    EXPECT_EQ(content, row.content) << row.name;
    EXPECT_EQ(format, row.format) << row.name;
    if (content == CERT_QUERY_CONTENT_CERT) {
      auto cert = static_cast<PCCERT_CONTEXT>(context);
      ASSERT_NE(cert, nullptr);
      EXPECT_EQ(Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded), der);
      // The store closes; the context stays.
      CertCloseStore(store, 0);
      // The field is zero-based: 2 means X.509 version 3, as MakeCert sets it.
      EXPECT_EQ(cert->pCertInfo->dwVersion, 2u);
      CertFreeCertificateContext(cert);
    } else if (content == CERT_QUERY_CONTENT_CRL) {
      CertFreeCRLContext(static_cast<PCCRL_CONTEXT>(context));
      CertCloseStore(store, 0);
    } else {
      EXPECT_EQ(store, nullptr);
    }
  }
  std::string path = TempPath("query.cer");
  WriteFile(path, der);
  std::u16string widePath = Wide(path);
  DWORD content = 0;
  // Only the content type is asked for; the other output pointers are null, which the call has to
  // accept.
  EXPECT_TRUE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, widePath.c_str(), CERT_QUERY_CONTENT_FLAG_ALL,
                               CERT_QUERY_FORMAT_FLAG_ALL, 0, nullptr, &content, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(content, static_cast<DWORD>(CERT_QUERY_CONTENT_CERT));
  X509_CRL_free(crl);
  X509_free(x509);
  EVP_PKEY_free(key);
}
