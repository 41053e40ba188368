/*
 * Builds the setting that each signing-object test runs in and gives the tests independent checks
 * of what the module returns. SetUp copies one shared token into the test's own root, registers
 * the toolkit, reads the certificate facts with openssl, then wires the fake services and starts
 * them. PlaceModule comes after it, because the configuration it writes contains the port of the
 * running fallback server, and Run then plays a script against the registered copy. StampToken
 * makes its token with the same responder that serves the fake servers, while VerifyStamp and
 * SignedContent hand results to the openssl command line.
 */
#include "SignComWorld.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/tests/helpers/Command.h"

namespace signcom_e2e {

namespace fs = std::filesystem;
using fakeserver::RecordedRequest;
using fakeserver::ScriptedReply;

namespace {

const char kSealReply[] =
    "{\"code\":200,\"msg\":\"成功\",\"data\":[{\"sealBase64\":\"QUJD\",\"size\":\"12\",\"width\":\"40\","
    "\"height\":\"41\",\"sealName\":\"合同章\"}]}";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // ADD_FAILURE marks the test failed but does not return, so the next line still needs its null
  // check: a std::string must not be built from a null pointer.
  if (!value) ADD_FAILURE() << name << " is not set";
  return value ? value : "";
}

// The text after "name=" in an openssl line, without the line end.
std::string Field(const std::string& line) {
  // Only the first '=' splits the line, so "subject=CN=A,O=B" gives "CN=A,O=B". Without any '=',
  // find returns npos, npos + 1 wraps to 0 and the whole line is kept.
  std::string text = line.substr(line.find('=') + 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// "2026-12-14 23:50:00Z" as "20261214235000".
std::string Digits(const std::string& isoTime) {
  std::string digits;
  for (char c : isoTime)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

// RFC2253 puts a comma without a space between name parts, which the scName cut in SetUp relies
// on; -esc_msb leaves non-ASCII bytes unescaped.
std::string X509Field(const std::string& file, const std::string& options) {
  return Field(Shell("openssl x509 -noout -nameopt RFC2253,-esc_msb -in " + file + " " + options));
}

ScriptedReply JsonReply(const std::string& body) {
  ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = body;
  return reply;
}

// The header name is matched with exact case. A reply without the header gives "", which SetUp's
// responder treats like a rejection because it is not "0".
std::string ReplyCode(const ScriptedReply& reply) {
  for (const auto& header : reply.headers)
    if (header.first == "errorcode") return header.second;
  return "";
}

// The toolkit token, made once per program by the openssl command line; each test copies it.
const std::string& TokenTemplate() {
  static const std::string folder = [] {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/signcom_e2e_token_XXXXXX";
    std::string made = mkdtemp(pattern) ? pattern : "";
    if (std::system(("sh " MAKE_TOKEN_SCRIPT " " + made + " >/dev/null 2>&1").c_str()) != 0)
      ADD_FAILURE() << "make_token.sh";
    // The atexit handler is a plain function pointer and can't capture, hence the static copy. It
    // is constructed before the handler is registered, so it is destroyed only after the handler
    // has run.
    static std::string removed = made;
    std::atexit([] { fs::remove_all(removed); });
    return made;
  }();
  return folder;
}

}  // namespace

std::string Shell(const std::string& command) { return signcom_test::CommandOutput(command); }

std::string Base64(const std::string& bytes) {
  // Four characters for every started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Four bytes give 4 * 2 + 1 = 9; the call returns 8 and the resize
  // drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string Unbase64(const std::string& text) {
  return signcom_test::CommandOutputOverFile("openssl base64 -d -A -in", text);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string SignComWorld::Write(const std::string& name, const std::string& bytes) const {
  std::string path = Path(name);
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // caller passes the path to another process.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

void SignComWorld::SetUp() {
  RootFixture::SetUp();
  fs::copy(TokenTemplate(), Token(""), fs::copy_options::recursive);
  setenv("TOKENSUITE_FAKE_TOOLKIT_TOKEN", Token("").c_str(), 1);
  comtest::HostRun toolkit = comtest::RunHost({"register", FAKE_TOOLKIT_PATH});
  ASSERT_EQ(0, toolkit.exit) << toolkit.err;

  facts_.scDN = X509Field(Token("sc_cert.pem"), "-subject");
  facts_.scIssuer = X509Field(Token("sc_cert.pem"), "-issuer");
  facts_.scSerial = X509Field(Token("sc_cert.pem"), "-serial");
  facts_.scBegin = Digits(X509Field(Token("sc_cert.pem"), "-startdate -dateopt iso_8601"));
  facts_.scEnd = Digits(X509Field(Token("sc_cert.pem"), "-enddate -dateopt iso_8601"));
  facts_.scBase64 = Base64(Shell("openssl x509 -outform DER -in " + Token("sc_cert.pem")));
  // For "CN=Ann,O=X" cn is 3 and the comma is at 6, so three characters, "Ann", are taken. When CN
  // comes last, find returns npos and substr stops at the end of the string. The name itself must
  // hold no comma.
  size_t cn = facts_.scDN.find("CN=") + 3;
  facts_.scName = facts_.scDN.substr(cn, facts_.scDN.find(',', cn) - cn);
  facts_.sm2DN = X509Field(Token("sm2_cert.pem"), "-subject");
  facts_.sm2Serial = X509Field(Token("sm2_cert.pem"), "-serial");

  fs::create_directories(Path("pki"));
  ASSERT_TRUE(crypto_.Start(Path("pki")));
  // The fake gets its keys from signcom's own function instead of a second copy here, so the two
  // sides can't drift apart.
  signcom::SealServiceKeys keys = signcom::CurrentSealServiceKeys();
  seal_ = std::make_unique<fakeserver::FakeSealService>(
      fakeserver::FakeSealService::Keys{keys.aesKey, keys.aesIv, keys.requestKey, keys.serialNum}, Token("ca.pem"),
      root_);
  seal_->SetReply(kSealReply);
  main_.SetResponder([this](const RecordedRequest& request, ScriptedReply* reply) {
    if (request.target == "/auth/token") {
      *reply = JsonReply("{\"status\":\"0\",\"message\":\"ok\",\"data\":{\"accessToken\":\"TOK\"}}");
      return true;
    }
    // A prefix match, because the configured address carries an accessToken query after the path;
    // the token request above is compared whole.
    if (request.target.rfind("/stamp/convert", 0) == 0) {
      *reply = JsonReply("{\"status\":\"0\",\"message\":\"ok\",\"data\":{\"imageBase64\":\"U1RBTVA=\"}}");
      return true;
    }
    // The seal service is asked before the crypto responder, and only crypto replies to
    // "verifytsa" are altered further down.
    if (seal_->Answer(request, reply)) return true;
    if (!crypto_.Answer(request, reply)) return false;
    if (request.Header("businesstype") != "verifytsa") return true;
    // A verifying server names the authority and the time; a rejection text with a quote and a backslash.
    if (ReplyCode(*reply) == "0") {
      reply->headers.insert(reply->headers.end(), {{"DN", Base64("CN=Fake TSA,O=Suite Test")},
                                                   {"ISSDN", Base64("CN=Suite Test CA")},
                                                   {"SN", "5A"},
                                                   {"SIGNEDDATEMS", "20261215103045.5Z"}});
    } else {
      // Assignment replaces the whole header list, so nothing from the responder's own headers
      // remains beside the rejection.
      reply->headers = {{"errorcode", "10701006"}, {"errormsg", Base64("token \"T1\" rejected by C:\\tsa")}};
    }
    return true;
  });
  main_.Script("attachverifysign", ScriptedReply{200, "OK",
                                                 {{"errorcode", "0"},
                                                  {"errormsg", ""},
                                                  {"DN", Base64("CN=Remote Signer,O=Suite Test")},
                                                  {"SN", "0A1B"}},
                                                 "remote original", true, ""});
  // The fallback server has crypto replies only: no token, stamp or seal answers, and no added
  // time-stamp headers.
  fallback_.SetResponder(
      [this](const RecordedRequest& request, ScriptedReply* reply) { return crypto_.Answer(request, reply); });
  ASSERT_TRUE(main_.Start());
  ASSERT_TRUE(fallback_.Start());
  ASSERT_TRUE(callback_.Start());
}

void SignComWorld::TearDown() {
  // The servers stop before the base teardown because their responders use crypto_ and seal_,
  // which were set up with paths under root_.
  main_.Stop();
  fallback_.Stop();
  callback_.Stop();
  RootFixture::TearDown();
}

void SignComWorld::PlaceModule(const ModuleFolder& folder) {
  moduleDir_ = folder.dir;
  fs::create_directories(moduleDir_);
  fs::copy_file(Env("SIGNCOM_MODULE"), moduleDir_ + "libSignBenchCom.so", fs::copy_options::overwrite_existing);
  std::ofstream(moduleDir_ + "keydefault.conf", std::ios::binary)
      << "<KeyCount count=\"2\">\n"
         "<KeyInfo_1 keyTypeName=\"Oxbry\" keyDllName=\"TarnCsp11_Oxbry.dll\" interfaceType=\"SKF\">\n"
         "<KeyInfo_2 keyTypeName=\"Brio\" keyDllName=\"velka_brio.dll\" interfaceType=\"SKF\">\n"
         "<Pexa DigestALG=\"SHA256\">\n"
         "<Custom Token=\"/auth/token\" imageConvert=\"/stamp/convert?accessToken=\">\n";
  std::ofstream(moduleDir_ + "ServerInfo.ini", std::ios::binary)
      << "[ServerInfo]\r\nhost=127.0.0.1\r\nport=" << fallback_.Port()
      << "\r\nuri=/signserver\r\ntimeout=5\r\nretrytimes=0\r\nIsUsedNewTCP=0\r\n";
  fs::copy_file(SKF_FAKE_PATH, moduleDir_ + "libTarnCsp11_Oxbry.so", fs::copy_options::overwrite_existing);
  // keydefault.conf lists both key types either way, so an empty velkaSetup gives the case of a
  // configured library that was not placed.
  if (!folder.velkaSetup.empty()) {
    fs::copy_file(SKF_FAKE_PATH, moduleDir_ + "libvelka_brio.so", fs::copy_options::overwrite_existing);
    std::ofstream(moduleDir_ + "libvelka_brio.so.setup") << folder.velkaSetup;
  }
  fs::remove(moduleDir_ + "XMLparam.txt");
  comtest::HostRun registered = comtest::RunHost({"register", moduleDir_ + "libSignBenchCom.so"});
  // ASSERT_EQ leaves only PlaceModule; the calling test goes on unless it checks for a fatal
  // failure itself.
  ASSERT_EQ(0, registered.exit) << registered.err;
}

comtest::HostRun SignComWorld::Run(const std::string& script) {
  std::string path = Write("calls.txt", script);
  comtest::HostRun run = comtest::RunHost({"run", "--page", "SignCom", path});
  // A sanitizer report in the host's error output fails the test whatever the exit code. EXPECT is
  // needed because ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(std::string::npos, run.err.find("Sanitizer")) << run.err;
  return run;
}

std::string SignComWorld::StampToken(const std::string& data) const {
  RecordedRequest request;
  // The request is built by hand and given straight to the responder, so no server has to be
  // running and no request passes through one.
  request.headers = {{"businesstype", "applytsa"}, {"digestalg", "SHA256"}};
  request.body = data;
  ScriptedReply reply;
  if (!crypto_.Answer(request, &reply)) ADD_FAILURE() << "no time stamp";
  return Base64(reply.body);
}

std::string SignComWorld::VerifyStamp(const std::string& data, const std::string& tokenBase64) const {
  std::string dataFile = Write("stamped.data", data);
  std::string tokenFile = Write("stamped.tok", Unbase64(tokenBase64));
  using Id = fakeserver::CryptoResponder;
  // -token_in says the file holds a bare token and not a full time-stamp response. The echo runs
  // only when openssl exits with 0, so a failed check gives an empty string.
  return Shell("openssl ts -verify -data " + dataFile + " -in " + tokenFile + " -token_in -CAfile " +
               crypto_.CertPath(Id::Ca) + " -untrusted " + crypto_.CertPath(Id::Tsa) + " >/dev/null 2>&1 && echo verified");
}

std::string SignComWorld::SignedContent(const std::string& signature, bool der) const {
  std::string file = Write("signed.der", der ? signature : Unbase64(signature));
  // -binary keeps openssl from converting line ends in the content. The marker is quoted because
  // the shell would read < and > as redirections.
  return Shell("openssl cms -verify -inform DER -binary -CAfile " + Token("ca.pem") + " -in " + file +
               " 2>/dev/null || echo '<not verified>'");
}

}  // namespace signcom_e2e
