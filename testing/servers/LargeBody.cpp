/*
 * Hashes a body as it streams past, so memory use does not grow with its length. The caller feeds
 * data until Done, then calls Finish once, since that closes the digest.
 */
#include "testing/servers/LargeBody.h"

#include <algorithm>

#include "testing/servers/HttpRequestParser.h"

namespace fakeserver {

LargeBody::LargeBody(unsigned long long length) : left_(length), md_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
}

LargeBody::~LargeBody()
{
    EVP_MD_CTX_free(md_);
}

size_t LargeBody::Feed(const char* data, size_t size)
{
    // Bytes beyond the body are left to the caller, as they belong to whatever follows it.
    const size_t take = static_cast<size_t>(std::min<unsigned long long>(left_, size));
    if (prefix_.size() < kPrefix)
        prefix_.append(data, std::min(take, kPrefix - prefix_.size()));
    EVP_DigestUpdate(md_, data, take);
    left_ -= take;
    return take;
}

void LargeBody::Finish(RecordedRequest& request)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md_, digest, &length);
    request.bodySha256.assign(reinterpret_cast<const char*>(digest), length);
    if (request.key.empty()) {
        // KeyOf searches request.body, so the prefix is lent to it and removed again.
        request.body = prefix_;
        request.key = HttpRequestParser::KeyOf(request);
        request.body.clear();
    }
}

}  // namespace fakeserver
