#include "service/core/Http.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/debug.h"
#include "service/ServiceLog.h"

size_t CollectResponse(char* data, size_t size, size_t count, void* vector) {
  auto* reply = static_cast<std::vector<unsigned char>*>(vector);
  size_t bytes = size * count;
  if (size != 0 && bytes / size != count) return 0;
  if (reply->size() + bytes > kMaxReplyBytes) return 0;
  reply->insert(reply->end(), data, data + bytes);
  return count;
}

std::vector<unsigned char> HttpPost(const std::string& address, const std::string* body,
                                    const std::vector<std::string>& headers) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::vector<unsigned char> reply;
  CURL* curl = curl_easy_init();
  if (!curl) return reply;
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYSTATUS, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 6L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  if (curl_easy_perform(curl) != CURLE_OK) OutputDebugStringW(u"--------------------<>");
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

std::string UrlLogText(const std::string& address) { return "url:" + address; }

std::string PostJson(const std::string& address, const std::string& json) {
  std::vector<unsigned char> bytes = HttpPost(address, &json, {"Content-Type:application/json"});
  std::string reply(bytes.begin(), bytes.end());
  SERVICE_LOG(UrlLogText(address) + ",response:" + reply, 0);
  return reply;
}
