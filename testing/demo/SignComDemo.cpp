/*
 * Runs a signing COM module from end to end and checks its answers with openssl. RunSignComDemo
 * first has a shell script make a token and registers the toolkit, then starts a local server
 * whose responder hands requests to the seal service and the time stamp responder. PlaceModule
 * writes that server's port into the module's configuration, so the server has to listen before
 * the module is placed. The script host then runs a page of calls; DataOf cuts single answers from
 * its output, and CheckStamp and CheckSignature verify them. Paths are joined by plain
 * concatenation, so folder has to end in a slash.
 */
#include "SignComDemo.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "signcom/cipher/SealServiceKeys.h"
#include "testing/servers/CryptoResponder.h"
#include "testing/servers/FakeSealService.h"
#include "testing/servers/FakeSignServer.h"

namespace suite_demo {

namespace {

namespace fs = std::filesystem;

const char kStampedText[] = "Contract 2026-12 between the holder and the authority";
// Holds multi-byte characters, so the byte comparison in CheckSignature also covers the text's
// encoding on its way through the script host and the module.
const char kSignedText[] = "签署的合同 2026-12";
const char kSeals[] =
    "{\"code\":200,\"msg\":\"成功\",\"data\":[{\"sealBase64\":\"U0VBTA==\",\"size\":\"4\",\"width\":\"40\","
    "\"height\":\"40\",\"sealName\":\"合同章\"}]}";

// Standard output (and error) of a shell command; ok tells whether it exited with 0.
std::string Run(const std::string& command, bool* ok = nullptr, bool withErrors = true) {
  std::string out;
  FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe) {
    if (ok) *ok = false;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose gives the wait status, not the exit code: an exit with 1 arrives as 256. Zero means a
  // normal exit with 0 in both forms, so it can be compared directly.
  int status = pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

// Each line indented, long ones cut.
void Print(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Lengths are in bytes. A longer line keeps at most 92 of them plus the four of the mark, so
    // it fits in 96 again. When byte 92 is the third byte of a three-byte character, the cut moves
    // back to 90 and drops the whole character.
    if (line.size() > 96) {
      size_t cut = 92;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
      line = line.substr(0, cut) + " ...";
    }
    std::printf("    %s\n", line.c_str());
    // Steps over the newline. For a last line without one this goes past the end of text, which
    // ends the loop too.
    at = end + 1;
  }
}

// Hands ok back, so that a step can be printed and chained in one expression.
bool Step(const char* what, bool ok) {
  std::printf("  %-44s %s\n", what, ok ? "ok" : "FAILED");
  return ok;
}

// Single quotes for the shell. The text must not contain one itself, as it would end the quoting.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool Host(const std::string& arguments) {
  bool ok = false;
  std::string out = Run(std::string(SCRIPTHOST_PATH) + " " + arguments, &ok);
  if (!ok) std::printf("%s", out.c_str());
  return ok;
}

// The data text of the answer of method in the script host's output.
std::string DataOf(const std::string& out, const std::string& method) {
  // The newline belongs to the search, so a method name that is only the beginning of another one
  // does not match the longer one's header.
  size_t at = out.find("=== answer " + method + "\n");
  if (at == std::string::npos) return "";
  const std::string key = "\"data\" : \"";
  at = out.find(key, at);
  if (at == std::string::npos) return "";
  at += key.size();
  // The value runs to the next quote and is not unescaped, which is enough for the base64 texts
  // and the serial number read here.
  return out.substr(at, out.find('"', at) - at);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// A copy of the module with its configuration and the suite's SKF library as velka_brio.dll.
bool PlaceModule(const std::string& dir, unsigned short port) {
  std::error_code error;
  fs::create_directories(dir, error);
  const fs::copy_options replace = fs::copy_options::overwrite_existing;
  // The error of create_directories is not looked at: without the directory the first copy fails,
  // and the chain gives false.
  return fs::copy_file(SIGNBENCHCOM_PATH, dir + "libSignBenchCom.so", replace, error) &&
         fs::copy_file(VELKA_BRIO_PCSC_PATH, dir + "libvelka_brio.so", replace, error) &&
         WriteFile(dir + "keydefault.conf",
                   "<KeyCount count=\"1\">\n<KeyInfo_1 keyTypeName=\"Brio\" keyDllName=\"velka_brio.dll\" "
                   "interfaceType=\"SKF\">\n<Pexa DigestALG=\"SHA256\">\n") &&
         WriteFile(dir + "ServerInfo.ini", "[ServerInfo]\r\nhost=127.0.0.1\r\nport=" + std::to_string(port) +
                                                "\r\ntimeout=5\r\nretrytimes=0\r\nIsUsedNewTCP=0\r\n");
}

bool CheckStamp(const std::string& folder, const std::string& tokenBase64, const fakeserver::CryptoResponder& crypto) {
  const std::string data = folder + "stamped.txt", token = folder + "stamp.tok";
  bool decoded = false;
  // With -A openssl takes the base64 as one line of any length. The status tested is that of
  // openssl, the last command of the pipeline.
  Run("printf '%s' " + Quote(tokenBase64) + " | openssl base64 -d -A > " + Quote(token), &decoded);
  const bool ok = !tokenBase64.empty() && decoded && WriteFile(data, kStampedText);
  bool verified = false;
  // With -token_in the input is a bare time stamp token, not a whole response. The authority's own
  // certificate is only passed as untrusted, so it must chain up to the CA.
  std::string out = Run("openssl ts -verify -data " + Quote(data) + " -in " + Quote(token) + " -token_in -CAfile " +
                            Quote(crypto.CertPath(fakeserver::CryptoResponder::Ca)) + " -untrusted " +
                            Quote(crypto.CertPath(fakeserver::CryptoResponder::Tsa)),
                        &verified);
  Print("openssl ts -verify: " + out);
  return Step("the time stamp verifies with openssl", ok && verified);
}

bool CheckSignature(const std::string& folder, const std::string& token, const std::string& signatureBase64) {
  const std::string der = folder + "signature.der";
  bool ok = !signatureBase64.empty();
  Run("printf '%s' " + Quote(signatureBase64) + " | openssl base64 -d -A > " + Quote(der));
  bool verified = false;
  // Standard error is left out because openssl writes its verdict there, and content must equal
  // the signed text byte for byte. For the same reason -binary keeps line ends untranslated.
  std::string content = Run("openssl cms -verify -inform DER -binary -CAfile " + Quote(token + "ca.pem") + " -in " +
                                Quote(der),
                            &verified, false);
  Print("openssl cms -verify gives the signed text: " + content);
  return Step("the signature verifies with openssl", ok && verified && content == kSignedText);
}

}  // namespace

bool RunSignComDemo(const std::string& folder) {
  std::printf("Signing COM module (%s) through the script host:\n", SIGNBENCHCOM_PATH);
  const std::string token = folder + "toolkit_token/", module = folder + "module/";
  bool ok = Step("a token for the signing toolkit (openssl)",
                 std::system(("sh " MAKE_TOKEN_SCRIPT " " + Quote(token) + " >/dev/null 2>&1").c_str()) == 0);
  // Set before the first script host run, since the processes started from here on inherit it.
  setenv("TOKENSUITE_FAKE_TOOLKIT_TOKEN", token.c_str(), 1);
  ok = ok && Step("register the signing toolkit component", Host("register " + Quote(FAKE_TOOLKIT_PATH)));

  fakeserver::CryptoResponder crypto;
  std::error_code error;
  fs::create_directories(folder + "pki", error);
  signcom::SealServiceKeys keys = signcom::CurrentSealServiceKeys();
  fakeserver::FakeSealService seal({keys.aesKey, keys.aesIv, keys.requestKey, keys.serialNum}, token + "ca.pem", folder);
  seal.SetReply(kSeals);
  // Declared after crypto and seal and so destroyed before them: the responder refers to both.
  fakeserver::FakeSignServer server;
  server.SetResponder([&](const fakeserver::RecordedRequest& request, fakeserver::ScriptedReply* reply) {
    // The seal service is asked first; crypto sees only what it declines.
    return seal.Answer(request, reply) || crypto.Answer(request, reply);
  });
  ok = ok && Step("start the fake signing server and seal service", crypto.Start(folder + "pki") && server.Start());
  if (!ok) return false;
  std::printf("    listening on 127.0.0.1:%u\n", server.Port());
  ok = Step("register SignBenchCom", PlaceModule(module, server.Port()) &&
                                         Host("register " + Quote(module + "libSignBenchCom.so")));
  if (!ok) return false;

  const std::string ip = "127.0.0.1", port = server.PortText();
  const std::string script = "getVersion\ngetCASupport\ngetKeySerialNumber\nTsaSign \"\" 2 \"" + std::string(kStampedText) +
                             "\" " + ip + " " + port + "\npexo_attachSign \"" + kSignedText +
                             "\" \"\" 123456\ngetSealPicInfo CN http://" + ip + ":" + port + "\n";
  WriteFile(folder + "page.txt", script);
  std::printf("  scripthost run --page SignCom with the calls:\n");
  bool ran = false;
  std::string out = Run(std::string(SCRIPTHOST_PATH) + " run --page SignCom " + Quote(folder + "page.txt"), &ran);
  Print(out);
  // From here Step stands to the left of ok, so a check still runs and prints after an earlier one
  // has failed. Above, ok stands first and stops the setup.
  ok = Step("every call answered", ran);
  ok = Step("the token's serial number", DataOf(out, "getKeySerialNumber") == "VB0000000001") && ok;
  ok = CheckStamp(folder, DataOf(out, "TsaSign"), crypto) && ok;
  ok = CheckSignature(folder, token, DataOf(out, "pexo_attachSign")) && ok;
  std::vector<fakeserver::FakeSealService::Seen> seen = seal.Requests();
  // Exactly one request is expected, from getSealPicInfo; the size test also guards the access to
  // seen[0].
  ok = Step("the seal service checked the signed request", seen.size() == 1 && seen[0].valid) && ok;
  return ok;
}

}  // namespace suite_demo
