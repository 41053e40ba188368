// HTTP POST over libcurl for the local probe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "webclient/CappedTransfer.h"

// Replies are capped at this many bytes.
constexpr size_t kMaxReplyBytes = webclient::kMaxBodyBytes;
// The reply bytes; empty (or what arrived before an abort) on failure, an HTTP status of 400 or more
// included.
std::vector<unsigned char> HttpPost(const std::string& address, const std::string* body,
                                    const std::vector<std::string>& headers);
// Posts JSON text and logs the exchange.
std::string PostJson(const std::string& address, const std::string& json);
std::string UrlLogText(const std::string& address);
