/*
 * Plays the server side of an encrypted seal-picture exchange: Answer takes a matching POST, Check
 * decrypts and judges it, and the verdict is stored before a JSON text goes back. A request that
 * fails a check is still recorded and still gets a reply, with code 401 inside the JSON. The
 * Base64 and AES helpers on OpenSSL's EVP calls serve both directions. One mutex guards the
 * scripted reply, the list of seen requests and the file counter, while the keys and paths are
 * only read after construction.
 */
#include "testing/servers/FakeSealService.h"

#include <json/reader.h>
#include <json/value.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace fakeserver {

namespace {

constexpr char kPath[] = "/api/websiteSeal/getSealPicInfo";
constexpr int64_t kFreshMs = 60 * 1000;

std::string Base64Encode(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 16 bytes need 4 * 6 + 1 = 25. The returned count, 24, leaves the NUL out.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

bool Base64Decode(const std::string& text, std::string* out)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::string bytes(text.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives n = 3, and its two '=' signs
    // leave 1 real byte.
    const size_t pad = text.size() - text.find_last_not_of('=') - 1;
    bytes.resize(static_cast<size_t>(n) - pad);
    *out = bytes;
    return true;
}

bool Cipher(const std::string& in, const std::string& key, const std::string& iv, bool encrypt, std::string* out)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // OpenSSL reads 16 bytes through each pointer without knowing the string's length, so a
    // shorter key or IV must be turned away first.
    if (key.size() < 16 || iv.size() < 16 ||
        !EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0))
        return false;
    // Padding adds 1 to 16 bytes when encrypting: 16 bytes of input become 32, split between n and
    // tail.
    std::string result(in.size() + 32, '\0');
    int n = 0;
    int tail = 0;
    if (!EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&result[0]), &n,
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) ||
        !EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&result[0]) + n, &tail))
        return false;
    result.resize(static_cast<size_t>(n + tail));
    *out = result;
    return true;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FakeSealService::FakeSealService(Keys keys, std::string caFile, std::string workDir)
    : keys_(std::move(keys)), caFile_(std::move(caFile)), workDir_(std::move(workDir))
{
}

// Both keys are used with the same IV. An empty result means failure, because even an empty text
// encrypts to one padding block.
std::string FakeSealService::Encrypt(const std::string& text, const std::string& key) const
{
    std::string out;
    return Cipher(text, key, keys_.aesIv, true, &out) ? Base64Encode(out) : "";
}

std::string FakeSealService::Decrypt(const std::string& base64, const std::string& key) const
{
    std::string bytes;
    std::string out;
    if (!Base64Decode(base64, &bytes) || !Cipher(bytes, key, keys_.aesIv, false, &out))
        return "";
    return out;
}

void FakeSealService::SetReply(const std::string& json, Shape shape)
{
    std::lock_guard<std::mutex> guard(lock_);
    replyJson_ = json;
    shape_ = shape;
}

std::vector<FakeSealService::Seen> FakeSealService::Requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
}

// Lets openssl check the signature and its chain, then compares the content it extracted with the
// expected text. Without that comparison a valid signature over some other text would pass.
bool FakeSealService::VerifySignature(const std::string& signatureBase64, const std::string& content) const
{
    std::string der;
    if (!Base64Decode(signatureBase64, &der))
        return false;
    int file;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Taking the number under the lock gives concurrent checks separate file names; the slow
        // command then runs unlocked.
        file = const_cast<FakeSealService*>(this)->files_++;
    }
    const std::string in = workDir_ + "/seal_sig_" + std::to_string(file) + ".der";
    const std::string out = workDir_ + "/seal_sig_" + std::to_string(file) + ".out";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(in, std::ios::binary) << der;
    const std::string command = "openssl cms -verify -binary -inform DER -in '" + in + "' -CAfile '" + caFile_ +
                                "' -out '" + out + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    std::ifstream signedContent(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(signedContent), std::istreambuf_iterator<char>()) == content;
}

FakeSealService::Seen FakeSealService::Check(const RecordedRequest& request) const
{
    Seen seen;
    seen.defaultVar = Decrypt(request.Header("defaultvar"), keys_.requestKey);
    seen.infoText = Decrypt(request.Header("somevar"), keys_.aesKey);
    seen.bodyText = Decrypt(request.body, keys_.aesKey);
    Json::Value info;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    // Returning here leaves the flags false but keeps the decrypted texts for the test to look at.
    if (!reader->parse(seen.infoText.data(), seen.infoText.data() + seen.infoText.size(), &info, &errors) ||
        !info.isObject() || !info["originalData"].isObject() || !info["originalData"]["timestamp"].isInt64() ||
        !info["signData"].isString())
        return seen;
    const Json::Value& original = info["originalData"];
    seen.timestamp = original["timestamp"].asInt64();
    // The signature covers exact bytes, so the text is built by hand in this field order; a
    // JsonCpp writer would sort the keys and put appId first.
    seen.headerText = "{\"serialNum\":\"" + original["serialNum"].asString() + "\",\"appId\":\"" +
                      original["appId"].asString() + "\",\"timestamp\":" + std::to_string(seen.timestamp) + "}";
    seen.timestampFresh = std::llabs(NowMs() - seen.timestamp) <= kFreshMs;
    seen.signatureValid = VerifySignature(info["signData"].asString(), seen.headerText);
    seen.valid = seen.defaultVar == "001" && original["appId"].asString() == "001" &&
                 original["serialNum"].asString() == keys_.serialNum && seen.timestampFresh && seen.signatureValid;
    return seen;
}

bool FakeSealService::Answer(const RecordedRequest& request, ScriptedReply* reply)
{
    if (request.method != "POST" || !EndsWith(request.target, kPath))
        return false;
    // Must run before the lock is taken: VerifySignature locks the same non-recursive mutex.
    const Seen seen = Check(request);
    std::string json;
    Shape shape;
    {
        // Recording and reading the script are one step, so a SetReply made after a test sees this
        // request applies to later ones.
        std::lock_guard<std::mutex> guard(lock_);
        seen_.push_back(seen);
        json = replyJson_;
        shape = shape_;
    }
    if (!seen.valid)
        json = "{\"code\":401,\"msg\":\"request refused\"}";
    reply->headers = {{"Content-Type", "text/plain"}};
    switch (shape) {
    case Shape::EmptyBody:
        break;
    case Shape::Plain:
        reply->body = json;
        break;
    case Shape::Encrypted:
    case Shape::LineBroken:
        reply->body = Encrypt(json, keys_.aesKey);
        // The step is 77 because each inserted break shifts the rest by one: 160 characters get
        // breaks at 76 and 153.
        if (shape == Shape::LineBroken)
            for (size_t at = 76; at < reply->body.size(); at += 77)
                reply->body.insert(at, "\n");
        break;
    }
    return true;
}

}  // namespace fakeserver
