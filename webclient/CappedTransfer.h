// One blocking libcurl transfer whose body (and, when collected, response headers) is capped at
// 1 MiB: a larger answer aborts the transfer with what arrived so far.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace webclient {

constexpr size_t kMaxBodyBytes = 1048576;

// libcurl write callback into a std::string; 0 (abort) when the cap would be passed.
size_t CollectResponse(char* data, size_t size, size_t count, void* target);

struct TransferRequest {
  std::string url;
  bool post = true;                   // else a GET
  const std::string* body = nullptr;  // post fields, zero bytes included; none: an empty body
  std::vector<std::string> headers;   // complete header lines, passed as given
  std::string userAgent;              // empty: libcurl's default (none)
  bool collectHeaders = false;        // read the response headers (under the same cap) and drop them
  bool failOnHttpError = false;       // a status of 400 or more fails the transfer
  bool verbose = false;
  bool verifyPeer = false;            // the peer's certificate and host name
  std::string caFile;                 // host paths of a CA file or folder; empty: libcurl's default
  std::string caFolder;
  long transferTimeoutSeconds = 0;    // the whole transfer; 0: no limit
  std::string protocols;              // e.g. "http,https", for the request and its redirects; empty: all
};

struct TransferResult {
  bool performed = false;  // false: no libcurl handle could be had
  bool ok = false;
  std::string error;       // libcurl's text for a failure
  long status = 0;         // the HTTP status of the last response
  std::string body;        // also after a failure: what arrived
};

// Redirects are followed; the connect phase is limited to 5 s and a stall below 1 byte/s to 6 s.
TransferResult Transfer(const TransferRequest& request);

}  // namespace webclient
