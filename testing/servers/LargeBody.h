// A request body too large to keep: it is read through, counting its bytes into a SHA-256, and only
// its first bytes stay (to find the request's service identifier).
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

#include "testing/servers/FakeRequest.h"

namespace fakeserver {

class LargeBody {
public:
    explicit LargeBody(unsigned long long length);
    ~LargeBody();
    LargeBody(const LargeBody&) = delete;
    LargeBody& operator=(const LargeBody&) = delete;

    // Takes up to the rest of the body from data; returns the bytes taken.
    size_t Feed(const char* data, size_t size);
    bool Done() const { return left_ == 0; }
    // Sets the request's digest, and its key when the head named none.
    void Finish(RecordedRequest& request);

private:
    static constexpr size_t kPrefix = 4096;
    unsigned long long left_;
    std::string prefix_;
    EVP_MD_CTX* md_;
};

}  // namespace fakeserver
