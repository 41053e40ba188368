// The process-wide certificate-match state that every signing object and watcher shares: the subject
// names to look for and the callback URL the matches go to, under one lock.
#pragma once

#include <string>
#include <vector>

class CCertificate;

namespace signcom {

// A copy of the match state, taken under its lock.
struct MatchState {
  std::vector<std::string> names;
  std::string url;
};

// Replaces the list with the pieces of subjectNames split at "," and sets the URL; true.
bool StartMatchCert(const std::string& subjectNames, const std::string& url);
// Empties the list and the URL; true.
bool StopMatchCert();
bool IsMatchListSet();
MatchState CopyMatchState();

// Posts the certificate's reversed subject DN to the URL once for every list entry equal to its
// subject name.
void NotifyMatchedCertificate(CCertificate& certificate, const MatchState& state);

}  // namespace signcom
