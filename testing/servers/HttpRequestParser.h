// Lenient reading of one HTTP/1.1 request as the client library frames it.
#pragma once

#include <cstddef>
#include <string>

#include "testing/servers/FakeRequest.h"

namespace fakeserver {

class HttpRequestParser {
public:
    static constexpr size_t kMaxHead = 1u << 20;
    static constexpr size_t kMaxBody = 64u << 20;

    // kLargeBody: the head is complete and announces a body longer than keepLimit; request holds the
    // head and bodyLength, consumed the head's length, and the body is still to be read.
    enum Result { kNeedMore, kDone, kBad, kLargeBody };

    // Looks at the bytes received so far; on kDone fills request and the length consumed.
    static Result Parse(const std::string& data, RecordedRequest& request, size_t* consumed,
                        unsigned long long keepLimit = kMaxBody);
    static std::string KeyOf(const RecordedRequest& request);
};

}  // namespace fakeserver
