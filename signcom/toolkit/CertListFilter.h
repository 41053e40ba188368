// The toolkit's certificate list narrowed by key algorithm, as a compact JSON array.
#pragma once

#include <string>

namespace signcom {

// Entries of listText (a JSON array of {"dn", "sn", "type", "certtype"}) that nameType keeps: "0" every
// entry, "1" "certtype" RSA, "2" "certtype" SM2, anything else none. The kept entries in list order as a
// compact array of {"certtype", "dn", "sn", "type"}, "null" when none is kept. A list that does not parse
// counts as empty and its reader's message goes to the daily log.
std::string FilterCertList(const std::string& listText, const std::string& nameType);

}  // namespace signcom
