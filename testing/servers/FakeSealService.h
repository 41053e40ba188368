// A fake seal-picture web service for the fake signing server: it decrypts the request with its own
// AES-128-CBC, checks the "defaultvar:" text, the info text and its time stamp, verifies the signature
// over the exact header text with the openssl command line, and answers a scripted JSON text in the
// service's encrypted form.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testing/servers/FakeRequest.h"

namespace fakeserver {

class FakeSealService {
public:
    // The values the service shares with its clients.
    struct Keys {
        std::string aesKey;       // 16 bytes
        std::string aesIv;        // 16 bytes
        std::string requestKey;   // 16 bytes, "defaultvar:" key
        std::string serialNum;
    };
    // What one request carried, decrypted, and what the service found.
    struct Seen {
        std::string defaultVar;   // decrypted "defaultvar:" text
        std::string infoText;     // decrypted "somevar:" text
        std::string bodyText;     // decrypted body
        std::string headerText;   // the text rebuilt from the info text's originalData
        int64_t timestamp = 0;
        bool signatureValid = false;   // signData verifies over headerText with the CA
        bool timestampFresh = false;   // within a minute of the service's clock
        bool valid = false;            // all checks passed
    };
    // How the reply text goes out.
    enum class Shape { Encrypted, LineBroken, EmptyBody, Plain };

    // caFile: the CA the signatures chain to; workDir: a folder for the command line's files.
    FakeSealService(Keys keys, std::string caFile, std::string workDir);

    // Answers a POST whose target ends with "/api/websiteSeal/getSealPicInfo"; false for others.
    bool Answer(const RecordedRequest& request, ScriptedReply* reply);

    // The JSON text of the reply (before encryption) and its shape.
    void SetReply(const std::string& json, Shape shape = Shape::Encrypted);
    std::vector<Seen> Requests() const;

    // The service's cipher, for tests that check texts the client made.
    std::string Encrypt(const std::string& text, const std::string& key) const;
    std::string Decrypt(const std::string& base64, const std::string& key) const;

private:
    Seen Check(const RecordedRequest& request) const;
    bool VerifySignature(const std::string& signatureBase64, const std::string& content) const;

    Keys keys_;
    std::string caFile_;
    std::string workDir_;
    mutable std::mutex lock_;
    std::string replyJson_;
    Shape shape_ = Shape::Encrypted;
    std::vector<Seen> seen_;
    int files_ = 0;
};

}  // namespace fakeserver
