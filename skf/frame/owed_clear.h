// A mark, per token and application, that a last logout could not reach the card to clear it (the
// card stayed held by another handle past the bound): the token may still be verified with no
// process counted. The next process that opens the application clears it when no process is
// counted then; a verification that is counted ends the mark. The mark is an empty file beside the
// login record (private to its user); a process honours its own user's and root's marks only.
#pragma once

#include <string>

namespace skf {

class owed_clear {
public:
    // `folder`: another folder for tests (default: the object folder).
    explicit owed_clear(std::string folder = std::string());

    void mark(const std::string& key);
    bool marked(const std::string& key) const;
    // Removes this user's mark.
    void settle(const std::string& key);

private:
    std::string path(unsigned uid, const std::string& key) const;

    std::string folder_;
};

}  // namespace skf
