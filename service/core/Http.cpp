/*
 * Sends a body by POST and returns the reply as bytes or, with a log record, as text. Callers get
 * no failure flag and see only an empty or shortened reply.
 */
#include "service/core/Http.h"

#include "platform/debug.h"
#include "service/ServiceLog.h"

std::vector<unsigned char> HttpPost(const std::string& address, const std::string* body,
                                    const std::vector<std::string>& headers) {
  webclient::TransferRequest request;
  request.url = address;
  request.body = body;
  request.headers = headers;
  request.failOnHttpError = true;
  request.verbose = true;
  webclient::TransferResult result = webclient::Transfer(request);
  // The marker is written for a transfer that was performed and failed; one that was not performed
  // leaves no debug text.
  if (result.performed && !result.ok) OutputDebugStringW(u"--------------------<>");
  return std::vector<unsigned char>(result.body.begin(), result.body.end());
}

std::string UrlLogText(const std::string& address) { return "url:" + address; }

std::string PostJson(const std::string& address, const std::string& json) {
  std::vector<unsigned char> bytes = HttpPost(address, &json, {"Content-Type:application/json"});
  std::string reply(bytes.begin(), bytes.end());
  SERVICE_LOG(UrlLogText(address) + ",response:" + reply, 0);
  return reply;
}
