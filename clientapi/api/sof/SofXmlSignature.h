// Reader of one item of an XML signature document (enveloped: root "SalesData" holding "Signature";
// enveloping: root "Signature" holding "Object" / "SalesData").
#pragma once

#include <string>

namespace sofxml {

// 0 with the item's answer ("" for an item outside 1-6 or a missing Algorithm attribute), or 1 when the
// text is empty or unreadable or a needed element is missing; every failure writes its log line.
int ReadItem(const char* xml, int item, std::string& answer);

}  // namespace sofxml
