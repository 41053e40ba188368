// Every method of the signing object through the script host as a page calls it, against the fake
// toolkit, the fake SKF library, the fake signing server, the seal and stamp services and the callback
// receiver; each answer is compared byte for byte. Answers that carry fresh signatures, envelopes or
// time stamps are compared around their data, which openssl checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SignComWorld.h"
#include "testing/skf_fake/FakeTokens.h"

namespace signcom_e2e {
namespace {

const char kOk[] = "操作成功";
// Stands for data the test learns from the answer; the frame around it is compared as it is.
const char kFresh[] = "\x01";

// A JSON string as the signing object writes it: seven characters escaped, every other byte as it is.
std::string Quoted(const std::string& text) {
  // The order matches the letter table used below, so one position serves both.
  const std::string escapes("\"\\\b\f\n\r\t");
  std::string out = "\"";
  for (char c : text) {
    size_t at = escapes.find(c);
    if (at == std::string::npos) {
      out += c;
      continue;
    }
    out += '\\';
    // A line feed is found at position 4 of escapes, and position 4 here is the letter n, so the
    // two characters \n are written.
    out += "\"\\bfnrt"[at];
  }
  return out + "\"";
}

// The reverse of Quoted, for data cut out of an answer. A backslash before a character outside the
// table is dropped and the character kept; a backslash at the very end stays.
std::string Unquoted(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    const size_t at = std::string("\"\\bfnrt").find(c);
    out += at == std::string::npos ? c : "\"\\\b\f\n\r\t"[at];
  }
  return out;
}

// The usual answer frame, tab-indented with a final line feed. Compare works byte for byte, so a
// change in blanks or member order here makes the rows built on it fail.
std::string Reply(int code, const std::string& data, const std::string& msg) {
  std::string quotedData = data == kFresh ? "\"" + data + "\"" : Quoted(data);
  return "{\n\t\"code\" : " + std::to_string(code) + ",\n\t\"data\" : " + quotedData + ",\n\t\"msg\" : " + Quoted(msg) +
         "\n}\n";
}

// Compact JSON of string members, keys given in byte order.
std::string Compact(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  // The text holds more than the opening brace from the second member on, which is when a comma is
  // needed.
  for (const auto& member : members) out += (out.size() > 1 ? "," : "") + Quoted(member.first) + ":" + Quoted(member.second);
  return out + "}";
}

// A data check: empty when the data is right, else what is wrong.
using Check = std::function<std::string(const std::string& data)>;

// What a row demands of its answer. Build it through the helpers below, which keep the parts
// consistent: a text with kFresh needs a check, and a null answer has an empty text.
struct Expect {
  std::string text;  // the answer; kFresh inside it stands for the data
  bool null = false;
  // Called when text contains kFresh; other rows leave it empty.
  Check check;
};

Expect Ok(const std::string& data) { return {Reply(0, data, kOk), false, nullptr}; }
// Data is empty by default, but some failures carry a value, such as the "1" of startMatchCert.
Expect Err(int code, const std::string& msg, const std::string& data = "") {
  return {Reply(code, data, msg), false, nullptr};
}
// For answers that do not fit the Reply frame, such as the compact seal JSON or the bare
// initialisation parameters.
Expect Raw(const std::string& text) { return {text, false, nullptr}; }
Expect Null() { return {"", true, nullptr}; }
Expect Fresh(Check check) { return {Reply(0, kFresh, kOk), false, std::move(check)}; }

// One call of the script and its expected answer. The words must already be in script form, which
// is what T, N and L produce.
struct Row {
  std::string method;
  std::vector<std::string> words;
  Expect expect;
};

// Script words: text (quoted as in JSON; the texts here need only the script's \" and \\), a null BSTR
// and a long.
std::string T(const std::string& text) { return Quoted(text); }
const char N[] = "null";
// The number sign marks a long, so L(8) becomes #8, while T("8") passes the text "8".
std::string L(long value) { return "#" + std::to_string(value); }

struct Answer {
  std::string method;
  std::string text;
  bool null = false;
};

// The answers of a script-host run, in order.
std::vector<Answer> Answers(const std::string& out) {
  std::vector<Answer> answers;
  // Walks the output block by block. A null answer takes one line. Any other answer has a header
  // line, its text and an end line, and the text may itself contain line feeds, so the search is
  // for the end marker and not for the next line.
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    // The prefix is 9 characters long and the method name follows it; the answer prefix below is
    // 11 long.
    if (line.rfind("=== null ", 0) == 0) {
      answers.push_back({line.substr(9), "", true});
    } else if (line.rfind("=== answer ", 0) == 0) {
      size_t close = out.find("\n=== end\n", at);
      // If the host stopped in the middle of an answer, the rest of the output is taken as its
      // text, so the comparison shows what arrived.
      if (close == std::string::npos) close = out.size();
      answers.push_back({line.substr(11), out.substr(at, close - at)});
      // Skips the end marker, 9 characters with the line feeds on both sides. The first of these
      // belongs to the marker, so the line feed that ends a Reply stays in the text.
      at = close + 9;
    } else {
      // Stray output becomes an answer of its own, so it upsets the count and appears in the
      // failure instead of vanishing.
      answers.push_back({"<unexpected line>", line});
    }
  }
  return answers;
}

// Without kFresh the whole text must match. With it, the expected text is split at the marker: the
// parts before and after must match exactly, and what lies between them goes to the row's check.
void Compare(const Row& row, const Answer& answer) {
  // Adds the method name to failures below, which would otherwise show nothing but the differing
  // texts.
  SCOPED_TRACE(row.method);
  EXPECT_EQ(row.method, answer.method);
  EXPECT_EQ(row.expect.null, answer.null);
  const std::string& expected = row.expect.text;
  const size_t fresh = expected.find(kFresh);
  if (fresh == std::string::npos) {
    EXPECT_EQ(expected, answer.text);
    return;
  }
  // The marker is one byte and stands between the quotation marks, so head ends with the opening
  // quote and tail starts with the closing one.
  const std::string head = expected.substr(0, fresh), tail = expected.substr(fresh + 1);
  // Has to stop the comparison here: with a shorter answer the unsigned subtractions below would
  // wrap round, and head and tail could overlap.
  ASSERT_GE(answer.text.size(), head.size() + tail.size()) << answer.text;
  EXPECT_EQ(head, answer.text.substr(0, head.size()));
  EXPECT_EQ(tail, answer.text.substr(answer.text.size() - tail.size()));
  // The data is unescaped before the check, so checks see the plain value and not its JSON form.
  std::string data = Unquoted(answer.text.substr(head.size(), answer.text.size() - head.size() - tail.size()));
  EXPECT_EQ("", row.expect.check(data)) << data;
}

// Writes one line per row, with the method name and its words separated by blanks. Texts
// containing blanks stay whole because T quotes them, and answers are matched to rows by this
// order.
std::string Script(const std::vector<Row>& rows) {
  std::string script;
  for (const Row& row : rows) {
    script += row.method;
    for (const std::string& word : row.words) script += " " + word;
    script += "\n";
  }
  return script;
}

// A random key text: length characters of the 62-character alphabet.
Check RandomKey(size_t length) {
  // Length is captured by value because the check runs long after this function has returned.
  return [length](const std::string& data) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    bool ok = data.size() == length && data.find_first_not_of(alphabet) == std::string::npos;
    return ok ? std::string() : "not a random key of " + std::to_string(length);
  };
}

// Adds the table comparison and the openssl-based checks to the common fixture, whose servers,
// certificates and files the rows refer to.
class MethodTable : public SignComWorld {
 protected:
  void ExpectAnswers(const std::vector<Row>& rows, const comtest::HostRun& run) {
    EXPECT_EQ(0, run.exit) << run.err;
    std::vector<Answer> answers = Answers(run.out);
    // An assertion, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(rows.size(), answers.size()) << run.out << run.err;
    for (size_t i = 0; i < rows.size(); ++i) Compare(rows[i], answers[i]);
  }
  // Written out separately because its data is a nested object, which Reply would turn into a
  // quoted string. Names, including strCertIssuserDN, must be spelled as the answer spells them.
  std::string CertInfoAnswer() const {
    const TokenFacts& f = facts_;
    return "{\n\t\"code\" : 0,\n\t\"data\" : \n\t{\n\t\t\"beginDate\" : " + Quoted(f.scBegin) + ",\n\t\t\"endDate\" : " +
           Quoted(f.scEnd) + ",\n\t\t\"strCertBase64\" : " + Quoted(f.scBase64) + ",\n\t\t\"strCertDN\" : " +
           Quoted(f.scDN) + ",\n\t\t\"strCertIssuserDN\" : " + Quoted(f.scIssuer) + ",\n\t\t\"strCertSN\" : " +
           Quoted(f.scSerial) + ",\n\t\t\"userName\" : " + Quoted(f.scName) + "\n\t},\n\t\"msg\" : " + Quoted(kOk) +
           "\n}\n";
  }
  // The initialisation parameters with a library entry per path.
  std::string InitParam(const std::vector<std::string>& paths) const {
    // Library paths appear in Base64 inside dllname. Order and repetition count: the same path
    // given twice makes two entries.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><authinfo><liblist>";
    for (const std::string& path : paths)
      text += "<lib type=\"SKF\" version=\"1.1\" dllname=\"" + Base64(path) +
              "\"> <algid val=\"SHA1\" sm2_hashalg=\"sm3\"/> </lib>";
    return text + "</liblist><checkkeytimes><item times=\"1\" ></item></checkkeytimes></authinfo>";
  }
  Check SignatureOver(const std::string& content) const {
    // The check keeps a pointer to the fixture, so it must run before the test ends; the content
    // is copied into it.
    return [this, content](const std::string& data) {
      std::string got = SignedContent(data, false);
      return got == content ? std::string() : "openssl cms -verify gives " + got;
    };
  }
  // Stamps differ from run to run, so openssl judges whether the answer covers this content
  // instead of comparing it with a stored value.
  Check StampOver(const std::string& content) const {
    return [this, content](const std::string& data) {
      std::string verified = VerifyStamp(content, data);
      return verified == "verified\n" ? std::string() : "openssl ts -verify fails";
    };
  }
};

TEST_F(MethodTable, EveryMethodAnswersAsThePageExpects) {
  const skffake::TestCerts& certs = skffake::Certs();
  // The fake module's description names certificates by file path, so they have to be written out
  // before PlaceModule.
  std::string tarnDer = Write("tarn.der", std::string(certs.signTarn.begin(), certs.signTarn.end()));
  std::string rsaDer = Write("rsa.der", std::string(certs.signRsa.begin(), certs.signRsa.end()));
  // One device with two containers, and two scripted events tied to the device information
  // request. The first request delivers event value 1, the second value 3; the two
  // getKeySerialNumber rows below trigger them, so adding or moving such a row changes what
  // getKeyListen answers.
  PlaceModule({Path("module/"), "device Brio1 VB-SERIAL-42\ncontainer tarn_cont " + tarnDer + " -\ncontainer rsa_cont " +
                                     rsaDer + " -\nevent SKF_GetDevInfo 1 1\nevent SKF_GetDevInfo 2 3\n"});
  const TokenFacts& f = facts_;
  const std::string ip = "127.0.0.1", port = main_.PortText(), url = Url(main_);
  // Some methods take the port as a long and others as text, so both forms are kept.
  const long portNumber = main_.Port();

  // Inputs made by openssl: an attached signature, an envelope, files.
  std::string verifyContent = Write("verify.txt", "验签原文");
  // Made by openssl and not by the object under test, so the verifying rows do not depend on its
  // own signing. The -binary option keeps openssl from changing line ends.
  std::string signature = Base64(Shell("openssl cms -sign -binary -nodetach -outform DER -signer " +
                                       Token("sc_cert.pem") + " -inkey " + Token("sc_key.pem") + " -in " + verifyContent));
  std::string signedFile = Write("signed_file.der", Unbase64(signature));
  std::string envelope = Base64(Shell("openssl cms -encrypt -binary -aes128 -outform DER -in " +
                                      Write("envelope.txt", "开封原文") + " " + Token("ec_cert.pem")));
  // The length of 12 keeps the zero byte inside the content. A file method that treated its data
  // as a C string would lose everything after "file".
  std::string plainFile = Write("plain.bin", std::string("file\0content", 12));
  std::string desFile = Path("des.bin");
  // Without salt the key follows from the password alone, so the row with the same "file key" can
  // decrypt this file.
  Shell("openssl enc -des-ede3-cbc -md sha1 -nosalt -pass 'pass:file key' -in " + plainFile + " -out " + desFile + " 2>/dev/null");
  std::string sm4File = Path("sm4.bin");
  // The hex key is the ASCII text 0123456789abcdef, the same key that the DecryptEnvelopFile row
  // passes in Base64.
  Shell("openssl enc -sm4-cbc -K 30313233343536373839616263646566 -iv 00000000000000000000000000000000 -in " +
        plainFile + " -out " + sm4File);
  const std::string stamp = StampToken("stamped text");
  // The expected seal answer is compact and keeps height, size and width as strings. It is shared
  // by the four getSealPic rows that succeed.
  const std::string seal =
      "{\"code\":200,\"data\":[{\"height\":\"41\",\"sealBase64\":\"QUJD\",\"sealName\":\"合同章\",\"size\":\"12\","
      "\"width\":\"40\"}],\"msg\":\"成功\"}";
  const std::string remoteDN = "CN=Remote Signer,O=Suite Test";
  const std::string dir = moduleDir_;
  const std::string defaults = InitParam({dir + "TarnCsp11_Oxbry.dll", dir + "velka_brio.dll"});
  // The list expected after velka_brio.dll is set: the new entry goes to the end although the
  // library is already listed.
  const std::string once = InitParam({dir + "TarnCsp11_Oxbry.dll", dir + "velka_brio.dll", dir + "velka_brio.dll"});
  // The list at the very end. The refused other.dll adds nothing, and TarnCsp11_Oxbry.dll is
  // appended after it; that call answers just "0", so getInitParamIn is needed to see the result.
  const std::string twice =
      InitParam({dir + "TarnCsp11_Oxbry.dll", dir + "velka_brio.dll", dir + "velka_brio.dll", dir + "TarnCsp11_Oxbry.dll"});
  const std::string signedOut = Path("signed_out.der"), savedOriginal = Path("saved.bin");
  const std::string encrypted = Path("encrypted.bin"), decrypted = Path("decrypted.bin"), opened = Path("opened.bin");

  // The rows run in order in one host process and depend on each other. A second getKeyListen
  // finds the event already taken, getTimeStamp fails until InitServerConnect has run, and the
  // second FinalizeServerConnect has no handle left. Insert new rows with this state in mind.
  const std::vector<Row> rows = {
      {"getVersion", {}, Ok("1.0.1.18")},
      {"RandomNumber", {L(8)}, Fresh(RandomKey(8))},
      {"RandomNumber", {L(0)}, Err(-1, "请输入密钥长度")},
      // The token managers: the velka_brio.dll token holds a certificate of the authority.
      {"getCASupport", {}, Ok("yes")},
      {"getKeyListen", {}, Ok("0")},
      {"startMatchCert", {T(""), T("")}, Err(-2, "匹配回调地址不能为空", "1")},
      {"startMatchCert", {T(""), T(callback_.Url())}, Err(-1, "证书主题不能为空", "1")},
      {"startMatchCert", {T("Somebody Else,Tarn Holder"), T(callback_.Url())}, Ok("1")},
      // Its device information request plugs the token in; the watcher has taken the event after it.
      {"getKeySerialNumber", {}, Ok("VB-SERIAL-42")},
      {"getKeyListen", {}, Ok("1")},
      {"getKeyListen", {}, Ok("0")},
      {"stopMatchCert", {}, Ok("1")},
      // An event value the walk does not know ends it with no data.
      {"getKeySerialNumber", {}, Ok("VB-SERIAL-42")},
      {"getKeyListen", {}, Ok("")},
      {"getKeyListen", {}, Ok("0")},
      // Certificates and local signatures through the toolkit.
      {"pexo_getCertInfo", {T(""), T(""), T(""), T(""), T(""), T("1"), T("0")}, Err(1, "证书类型不能为空")},
      {"pexo_getCertInfo", {T("SC"), T(""), T(""), T(""), T(""), T("1"), T("0")}, Raw(CertInfoAnswer())},
      {"pexo_getCertList", {L(0)}, Err(1, "证书类型传入错误")},
      {"pexo_getCertList",
       {L(1)},
       Ok("[{\"dn\":" + Quoted(f.scDN) + ",\"sn\":" + Quoted(f.scSerial) + ",\"type\":\"SC\",\"certtype\":\"RSA\"},"
          "{\"dn\":" + Quoted(f.sm2DN) + ",\"sn\":" + Quoted(f.sm2Serial) + ",\"type\":\"SC\",\"certtype\":\"SM2\"}]")},
      {"pexo_getCertListEx",
       {L(1), T(""), T("2")},
       Ok("[" + Compact({{"certtype", "SM2"}, {"dn", f.sm2DN}, {"sn", f.sm2Serial}, {"type", "SC"}}) + "]")},
      {"pexo_getCertListEx", {L(1), T(""), T("3")}, Ok("null")},
      {"pexo_attachSign", {T(""), T(""), T("")}, Err(1, "签名原文不能为空")},
      {"pexo_attachSign", {T("合同原文"), T(""), T("000000")}, Err(0x0A000003, "PIN码错误")},
      {"pexo_attachSign", {T("合同原文"), T(""), T("123456")}, Fresh(SignatureOver("合同原文"))},
      {"pexo_attachSignNinit", {T("无初始化"), T(f.scDN), T("")}, Fresh(SignatureOver("无初始化"))},
      {"pexo_verifyAttachedSign", {N, T("验签原文")}, Null()},
      {"pexo_verifyAttachedSign", {T(""), T("验签原文")}, Err(1, "签名结果不能为空")},
      {"pexo_verifyAttachedSign", {T(signature), T("验签原文")}, Ok(f.scDN)},
      {"pexo_verifyAttachedSign", {T(signature), T("验签原文!")}, Err(-1, "原文不正确")},
      {"pexo_verifyAttachedSignEx", {T(signature), T("")}, Ok(Compact({{"CertDN", f.scDN}, {"Original", "验签原文"}}))},
      {"pexo_verifyAttachedSignEx", {T(signature), N}, Ok(Compact({{"CertDN", f.scDN}, {"Original", "验签原文"}}))},
      {"pexo_verifyAttachedSignEx", {T(signature), T("验签原文")}, Ok(Compact({{"CertDN", f.scDN}}))},
      {"pexo_attachSignForFile", {T(""), T(signedOut), T(""), T("")}, Err(1, "被签名的文件不能为空")},
      {"pexo_attachSignForFile", {T(plainFile), T(signedOut), T(""), T("123456")}, Ok(signedOut)},
      {"pexo_verifyAttachSignForFile",
       {T(signedFile), T(savedOriginal)},
       Ok(Compact({{"CertDN", f.scDN}, {"CertSN", f.scSerial}, {"FileName", savedOriginal}}))},
      // Envelopes and files.
      {"pexo_encryptEnvelop", {T(""), T(""), T("")}, Err(2, "加密原文不能为空")},
      {"pexo_encryptEnvelop", {T("信封原文"), T(""), T("")}, Fresh([this](const std::string& data) {
         // An envelope differs from call to call, so it is opened with the recipient's key and the
         // plain text inside is compared.
         std::string plain = Shell("openssl cms -decrypt -inform DER -binary -recip " + Token("ec_cert.pem") +
                                   " -inkey " + Token("ec_key.pem") + " -in " + Write("envelope.der", Unbase64(data)));
         return plain == "信封原文" ? std::string() : "openssl cms -decrypt gives " + plain;
       })},
      {"pexo_decryptEnvelop", {T(""), T(""), T("")}, Err(1, "数字信封不能为空")},
      {"pexo_decryptEnvelop", {T(envelope), T(""), T("")}, Ok("开封原文")},
      {"pexo_encryptFromFile", {T(""), T(plainFile), T(encrypted)}, Err(1, "密钥不能为空")},
      {"pexo_encryptFromFile", {T("file key"), T(""), T(encrypted)}, Err(2, "输入输出文件不能为空")},
      {"pexo_encryptFromFile", {T("file key"), T(plainFile), T(encrypted)}, Ok(encrypted)},
      {"pexo_decryptFromFile", {T("file key"), T(desFile), T(decrypted)}, Ok(decrypted)},
      // PIN dialog and the toolkit's life.
      {"enablePinDialog", {T("2")}, Err(1, "参数错误")},
      {"enablePinDialog", {T("1")}, Ok("")},
      {"forcePinDialog", {}, Ok("")},
      {"cancelPinDialog", {}, Ok("")},
      {"pexo_initialize", {}, Ok("")},
      {"pexo_finalize", {}, Ok("")},
      // Seal pictures and the custom stamp.
      {"getSealPicInfo", {N, T(url)}, Null()},
      {"getSealPicInfo", {T("CN"), T(url)}, Raw(seal)},
      {"getSealPicInfoEx", {N, T(url), T("123456")}, Null()},
      {"getSealPicInfoEx", {T("CN"), T(url), T("123456")}, Raw(seal)},
      {"getSealPicInfoExNinit", {N, T(url), T("")}, Null()},
      {"getSealPicInfoExNinit", {T("CN"), T(url), T("")}, Raw(seal)},
      {"getSealPictureBySubject", {T("x"), N, T(url), T("")}, Null()},
      {"getSealPictureBySubject", {N, T("CN"), T(url), T("123456")}, Raw(seal)},
      {"ImageConvert", {T(""), T("app"), T("key"), T("u1"), T("1"), T("png"), T("SU1H"), T("40"), T("30")},
       Err(1, "印章服务器地址不能为空")},
      {"ImageConvert", {T(url), T("app"), T("key"), T("u1"), T("1"), T("png"), T("SU1H"), T("40"), T("30")},
       Ok("U1RBTVA=")},
      // The signing server through the client library; texts of numbers go through atoi.
      {"TsaSign", {T(""), T("2abc"), T("stamped text"), T(ip), T(port + "abc")}, Fresh(StampOver("stamped text"))},
      {"TsaSign", {T(""), T("2"), T("configured"), T(ip), T("")}, Fresh(StampOver("configured"))},
      {"VerifyTsaSign", {N, T(ip), T(port)}, Null()},
      {"VerifyTsaSign", {T(""), T(ip), T(port)}, Err(1, "时间戳结果不能为空")},
      {"VerifyTsaSign",
       {T(stamp), T(ip), T(port)},
       Ok(Compact({{"CertDN", "CN=Fake TSA,O=Suite Test"},
                   {"CertIssuer", "CN=Suite Test CA"},
                   {"CertSerial", "5A"},
                   {"TimeFormat", "2026-12-15 10:30:45"}}))},
      {"VerifyTsaSign", {T(Base64("not a token")), T(ip), T(port)}, Err(0x10701006, "token \"T1\" rejected by C:\\tsa")},
      {"VerifyAttachSign", {T("TUlJQnNpZ25lZA=="), T(ip), T(port), T("remote original")}, Ok(remoteDN)},
      {"VerifyAttachSign", {T("TUlJQnNpZ25lZA=="), T(ip), T(port), T("other")}, Err(50, "原文错误")},
      {"VerifyAttachSignEx",
       {T("TUlJQnNpZ25lZA=="), T(ip), L(portNumber), T("")},
       Ok(Compact({{"CertDN", remoteDN}, {"CertSN", "0A1B"}, {"Original", "remote original"}}))},
      {"VerifyAttachSignEx",
       {T("TUlJQnNpZ25lZA=="), T(ip), L(portNumber), T("remote original")},
       Ok(Compact({{"CertDN", remoteDN}, {"CertSN", "0A1B"}}))},
      {"DecryptEnvelopFile", {T(Base64("0123456789abcdef")), T(sm4File), T(opened), T(ip), L(portNumber)}, Ok(opened)},
      {"getTimeStamp", {T(""), T("2"), T("kept"), T(ip), T(port)}, Err(-1, "")},
      {"InitServerConnect", {T(ip), L(portNumber)}, Ok("")},
      {"getTimeStamp", {T(""), T("2"), T("kept"), T(ip), T(port)}, Fresh(StampOver("kept"))},
      {"FinalizeServerConnect", {}, Ok("")},
      {"FinalizeServerConnect", {}, Err(1, "handle is null")},
      // Initialisation parameters, with and without the JSON frame.
      {"getInitParam", {}, Ok(defaults)},
      {"getInitParamIn", {}, Raw(defaults)},
      {"setInitParam", {T("")}, Err(5, "初始化参数不能为空")},
      {"setInitParamIn", {T("")}, Raw("1")},
      {"setInitParamIn", {T("YQ==;;Yg==")}, Raw("1")},
      {"setInitParam", {T(Base64("velka_brio.dll"))}, Ok(once)},
      {"setInitParamIn", {T(Base64("other.dll"))}, Raw("1")},
      {"setInitParamIn", {T(Base64("TarnCsp11_Oxbry.dll"))}, Raw("0")},
      {"getInitParamIn", {}, Raw(twice)},
  };
  // Runs the table as a single script, so the later checks on servers and files see the effects of
  // the whole run.
  ExpectAnswers(rows, Run(Script(rows)));

  // What the peers saw.
  std::vector<std::string> posted = callback_.Bodies();
  // The rejected startMatchCert calls post nothing. The accepted one names two holders, and the
  // plugged-in certificate matches "Tarn Holder", which gives one post with its subject.
  EXPECT_EQ(std::vector<std::string>{"CN=Tarn Holder, O=Tarnvale, C=CN"}, posted);
  std::vector<fakeserver::FakeSealService::Seen> seals = seal_->Requests();
  // Four rows reach the service; the four with a null argument answer null before a request is
  // sent. The valid flag is the fake service's own verdict on the request.
  EXPECT_EQ(4u, seals.size());
  for (const auto& seen : seals) EXPECT_TRUE(seen.valid) << seen.headerText;
  std::vector<std::string> stampTargets;
  for (const fakeserver::RecordedRequest& request : main_.Requests())
    if (request.target.rfind("/stamp/", 0) == 0) stampTargets.push_back(request.target);
  // One conversion request, carrying the token from the token reply. The ImageConvert row with an
  // empty address stops before sending.
  EXPECT_EQ(std::vector<std::string>{"/stamp/convert?accessToken=TOK"}, stampTargets);
  // Comes from the TsaSign row with an empty port, which goes to the configured server instead of
  // the one the other rows name.
  EXPECT_EQ(1u, fallback_.Requests().size());
  // The files: a signature openssl verifies, what openssl decrypts and what it encrypted.
  const std::string plain = ReadFile(plainFile);
  // Openssl extracts the content from the signature file written by pexo_attachSignForFile; it has
  // to equal the input, zero byte included.
  EXPECT_EQ(plain, SignedContent(ReadFile(signedOut), true));
  EXPECT_EQ("验签原文", ReadFile(savedOriginal));
  // The reverse of the preparation above: here openssl decrypts what pexo_encryptFromFile wrote,
  // with the same password and options.
  EXPECT_EQ(plain, Shell("openssl enc -d -des-ede3-cbc -md sha1 -nosalt -pass 'pass:file key' -in " + encrypted + " 2>/dev/null"));
  EXPECT_EQ(plain, ReadFile(decrypted));
  EXPECT_EQ(plain, ReadFile(opened));
}

TEST_F(MethodTable, WithoutTokenLibrariesTheManagerWalksAnswerNoneFound) {
  // The empty description provides no device or container, so the walks have nothing to find.
  PlaceModule({Path("bare/"), ""});
  // The three walks each show the lack of a token differently: "no", an error with code -8, and
  // "0" for no event. The version row shows that the object itself still works.
  const std::vector<Row> rows = {
      {"getCASupport", {}, Ok("no")},
      {"getKeySerialNumber", {}, Err(-8, "未成功获取序列号")},
      {"getKeyListen", {}, Ok("0")},
      {"getVersion", {}, Ok("1.0.1.18")},
  };
  ExpectAnswers(rows, Run(Script(rows)));
}

}  // namespace
}  // namespace signcom_e2e
