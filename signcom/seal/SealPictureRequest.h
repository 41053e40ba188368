// The proof a seal-picture request carries: the client serial number and a millisecond time stamp,
// signed by the token, and the texts built of them.
#pragma once

#include <cstdint>
#include <string>

namespace signcom {

struct SealPictureRequest {
  std::string appId = "001";
  std::string serialNum;
  int64_t timestamp = 0;
  std::string signData;

  // With the current client serial number and the clock's time now.
  static SealPictureRequest Now();
  // The text the token signs: {"serialNum":S,"appId":"001","timestamp":T}.
  std::string HeaderText() const;
  // The "somevar:" text: {"originalData":{...},"signData":...}.
  std::string InfoText() const;
  // The request body: {"infoStr":V,"sealsGetType":"2"}.
  static std::string BodyText(const std::string& subjectValue);
};

// The value of item in a subject DN: after the first "item=" up to the next comma (or the end); when
// that is empty, after the first "item " instead.
std::string SubjectItemValue(const std::string& dn, const std::string& item);

}  // namespace signcom
