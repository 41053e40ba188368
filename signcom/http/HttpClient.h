// One blocking HTTP or HTTPS transfer per call over libcurl, and the request shapes built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "webclient/CappedTransfer.h"

namespace signcom {

// Bodies (and the collected response headers) are capped at this many bytes.
constexpr size_t kMaxResponseBytes = webclient::kMaxBodyBytes;

// A POST when postFlag is 1 (with body as the post fields when given), else a GET. Header lines go
// out exactly as given. Redirects are followed; only http and https are spoken. The peer's certificate
// is checked unless keydefault.conf turns that off. The body received comes back, also after a failure
// (then partial or empty), which logs one line naming the scheme, host and port.
std::string HttpPost(const std::string& url, int postFlag, int32_t* statusCode, const std::string* body,
                     const std::vector<std::string>* headers, const std::string* userAgent);
// POST of a JSON text with "Content-Type:application/json"; the response text.
std::string PostJson(const std::string& url, const std::string& body);
// The seal-picture request: AES-protected body and "defaultvar:"/"somevar:" header lines.
std::string HttpPost_GetSealPicture(const std::string& url, const std::string& bodyJson,
                                    const std::string& headerJson);

}  // namespace signcom
