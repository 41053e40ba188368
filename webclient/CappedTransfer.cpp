/*
 * Runs one blocking HTTP transfer on a fresh libcurl handle and returns the outcome by value.
 * Transfer sets the options, leaves the certificate and body options to SetPeerCheck and SetBody,
 * and then lets libcurl push the answer through CollectResponse into strings that live in its own
 * frame. Calls share nothing but the one-time global initialisation, so the handle and header list
 * are built and freed within a call.
 */
#include "webclient/CappedTransfer.h"

#include <curl/curl.h>

#include <mutex>

namespace webclient {

// libcurl passes 1 as size, so count is the number of bytes, and returning it tells libcurl that
// the whole chunk was taken.
size_t CollectResponse(char* data, size_t size, size_t count, void* target) {
  auto* bytes = static_cast<std::string*>(target);
  size_t length = size * count;
  if (size != 0 && length / size != count) return 0;
  // A chunk is taken whole or not at all: with 1048000 bytes held, 576 more fit exactly and 577
  // abort the transfer.
  if (bytes->size() + length > kMaxBodyBytes) return 0;
  bytes->append(data, length);
  return count;
}

namespace {

void SetPeerCheck(CURL* curl, const TransferRequest& request) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verifyPeer ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verifyPeer ? 2L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYSTATUS, 0L);
  if (!request.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
  if (!request.caFolder.empty()) curl_easy_setopt(curl, CURLOPT_CAPATH, request.caFolder.c_str());
}

void SetBody(CURL* curl, const TransferRequest& request) {
  if (!request.post) return;
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // Without a body the request is empty; libcurl would otherwise read one from standard input.
  const std::string* body = request.body;
  // The size is set explicitly because libcurl would otherwise measure the data with strlen and
  // stop at a zero byte.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
  // libcurl keeps this pointer without copying, so the body must stay alive and unchanged until
  // the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "");
}

}  // namespace

TransferResult Transfer(const TransferRequest& request) {
  // Threads that make their first transfer at the same moment wait here for a single
  // initialisation.
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  TransferResult result;
  CURL* curl = curl_easy_init();
  if (!curl) return result;
  result.performed = true;
  std::string headers;
  curl_slist* list = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (!request.protocols.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  }
  // Headers go to a string of their own, so their size is counted apart from the body's.
  if (request.collectHeaders) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectResponse);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  SetBody(curl, request);
  for (const std::string& line : request.headers) list = curl_slist_append(list, line.c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Keeps libcurl from using signals for timeouts, which would disturb a host with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (request.failOnHttpError) curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  SetPeerCheck(curl, request);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 6L);
  if (request.transferTimeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.transferTimeoutSeconds);
  if (request.verbose) curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  CURLcode code = curl_easy_perform(curl);
  // Stays 0 when no response arrived, for example after a refused connection.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.ok = code == CURLE_OK;
  if (!result.ok) result.error = curl_easy_strerror(code);
  // libcurl reads the list during the transfer, so it is freed after curl_easy_perform.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace webclient
