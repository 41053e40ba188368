#include "signcom/http/HttpClient.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>

#include "signcom/cipher/AesText.h"
#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/http/HttpSettings.h"
#include "signcom/log/DailyLog.h"
#include "signcom/text/TextUtil.h"

namespace signcom {

namespace {

bool IsWebUrl(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// Scheme, host and port only: the path and query may carry tokens, the user part credentials.
std::string UrlLogText(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string text = "(unparsable)";
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    text = std::string(scheme ? scheme : "") + "://" + (host ? host : "") + (port ? std::string(":") + port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return text;
}

void SetPeerVerification(CURL* curl, const HttpSettings& settings) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, settings.verifyServerCert ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, settings.verifyServerCert ? 2L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYSTATUS, 0L);
  if (settings.caPath.empty()) return;
  std::string path = HostPathOfAnsi(settings.caPath);
  struct stat info;
  bool folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  curl_easy_setopt(curl, folder ? CURLOPT_CAPATH : CURLOPT_CAINFO, path.c_str());
}

}  // namespace

size_t CollectResponse(char* data, size_t size, size_t count, void* target) {
  auto* bytes = static_cast<std::string*>(target);
  size_t length = size * count;
  if (size != 0 && length / size != count) return 0;
  if (bytes->size() + length > kMaxResponseBytes) return 0;
  bytes->append(data, length);
  return count;
}

std::string HttpPost(const std::string& url, int postFlag, int32_t* statusCode, const std::string* body,
                     const std::vector<std::string>* headers, const std::string* userAgent) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string response;
  if (!IsWebUrl(url)) {
    WriteToLog("url : %s, body : only http and https are spoken", UrlLogText(url).c_str());
    return response;
  }
  CURL* curl = curl_easy_init();
  if (!curl) return response;
  HttpSettings settings = CurrentHttpSettings();
  std::string responseHeaders;
  curl_slist* list = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectResponse);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &responseHeaders);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  if (postFlag == 1) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Without a body the request is empty; libcurl would otherwise read one from standard input.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "");
  }
  if (headers && !headers->empty()) {
    for (const std::string& line : *headers) list = curl_slist_append(list, line.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  }
  if (userAgent && !userAgent->empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent->c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  SetPeerVerification(curl, settings);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 6L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.transferTimeoutSeconds);
  CURLcode result = curl_easy_perform(curl);
  if (statusCode) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    *statusCode = static_cast<int32_t>(status);
  }
  if (result != CURLE_OK)
    WriteToLog("url : %s, body : %s", UrlLogText(url).c_str(), curl_easy_strerror(result));
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return response;
}

std::string PostJson(const std::string& url, const std::string& body) {
  std::vector<std::string> headers{"Content-Type:application/json"};
  int32_t status = 0;
  return HttpPost(url, 1, &status, &body, &headers, nullptr);
}

std::string HttpPost_GetSealPicture(const std::string& url, const std::string& bodyJson,
                                    const std::string& headerJson) {
  std::string defaultVar = "defaultvar:" + AesEncryptWithKey("001", CurrentSealServiceKeys().requestKey);
  std::string someVar = "somevar:" + AesEncryptBase64(headerJson);
  WriteToLog("getSealPicture seal picture req somevarCBC lenght : %zu", someVar.size());
  std::string body = AesEncryptBase64(bodyJson);
  WriteToLog("getSealPicture seal picture req bodyD : %zu", body.size());
  std::vector<std::string> headers{"Content-Type:application/json", defaultVar, someVar};
  int32_t status = 0;
  return HttpPost(url, 1, &status, &body, &headers, nullptr);
}

}  // namespace signcom
