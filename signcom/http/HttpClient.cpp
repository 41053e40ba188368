/*
 * Sends the service's requests as single blocking transfers. PostJson and HttpPost_GetSealPicture
 * only prepare headers and body, the latter encrypting them first, and both end in HttpPost. That
 * refuses other schemes, fills a TransferRequest, adds the Http settings current at that moment
 * and runs webclient::Transfer. Log lines carry a shortened URL or sizes, not the request's
 * contents.
 */
#include "signcom/http/HttpClient.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>

#include "signcom/cipher/AesText.h"
#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/http/HttpSettings.h"
#include "signcom/log/DailyLog.h"
#include "signcom/text/TextUtil.h"
#include "webclient/CappedTransfer.h"

namespace signcom {

namespace {

bool IsWebUrl(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// Scheme, host and port only: the path and query may carry tokens, the user part credentials.
std::string UrlLogText(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string text = "(unparsable)";
  // The flag lets libcurl parse schemes it does not support, so the refusal line in HttpPost can
  // still name them.
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    text = std::string(scheme ? scheme : "") + "://" + (host ? host : "") + (port ? std::string(":") + port : "");
    // The three texts belong to the caller of curl_url_get; curl_free accepts those left null.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return text;
}

// The peer check of keydefault.conf's Http element; CAPath names a CA file or a folder.
void ApplySettings(webclient::TransferRequest& request, const HttpSettings& settings) {
  request.verifyPeer = settings.verifyServerCert;
  request.transferTimeoutSeconds = settings.transferTimeoutSeconds;
  // Returning here leaves both CA fields of the request as they were.
  if (settings.caPath.empty()) return;
  std::string path = HostPathOfAnsi(settings.caPath);
  struct stat info;
  // A path that stat cannot examine is treated as a file.
  bool folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  (folder ? request.caFolder : request.caFile) = path;
}

}  // namespace

std::string HttpPost(const std::string& url, int postFlag, int32_t* statusCode, const std::string* body,
                     const std::vector<std::string>* headers, const std::string* userAgent) {
  if (!IsWebUrl(url)) {
    WriteToLog("url : %s, body : only http and https are spoken", UrlLogText(url).c_str());
    return std::string();
  }
  webclient::TransferRequest request;
  request.url = url;
  request.post = postFlag == 1;
  request.body = body;
  if (headers) request.headers = *headers;
  if (userAgent) request.userAgent = *userAgent;
  request.collectHeaders = true;
  request.protocols = "http,https";
  ApplySettings(request, CurrentHttpSettings());
  webclient::TransferResult result = webclient::Transfer(request);
  // Written only when the transfer was performed; otherwise the caller's value stays, so callers
  // set it beforehand, as the two functions below do with 0.
  if (statusCode && result.performed) *statusCode = static_cast<int32_t>(result.status);
  if (result.performed && !result.ok)
    WriteToLog("url : %s, body : %s", UrlLogText(url).c_str(), result.error.c_str());
  return result.body;
}

std::string PostJson(const std::string& url, const std::string& body) {
  std::vector<std::string> headers{"Content-Type:application/json"};
  int32_t status = 0;
  return HttpPost(url, 1, &status, &body, &headers, nullptr);
}

std::string HttpPost_GetSealPicture(const std::string& url, const std::string& bodyJson,
                                    const std::string& headerJson) {
  // This header alone uses requestKey, over the fixed text "001"; the other header and the body
  // use the service key. AesEncryptWithKey gives an empty text for a short key, and the header
  // then has no value.
  std::string defaultVar = "defaultvar:" + AesEncryptWithKey("001", CurrentSealServiceKeys().requestKey);
  std::string someVar = "somevar:" + AesEncryptBase64(headerJson);
  // Only sizes are logged. This one includes the 8 characters of "somevar:".
  WriteToLog("getSealPicture seal picture req somevarCBC lenght : %zu", someVar.size());
  std::string body = AesEncryptBase64(bodyJson);
  WriteToLog("getSealPicture seal picture req bodyD : %zu", body.size());
  std::vector<std::string> headers{"Content-Type:application/json", defaultVar, someVar};
  int32_t status = 0;
  return HttpPost(url, 1, &status, &body, &headers, nullptr);
}

}  // namespace signcom
