/*
 * Builds the parameter text by joining a fixed head, library entries and a closing part. Base64
 * keeps quotes, angle brackets and non-ASCII bytes of a path out of the XML.
 */
#include "signcom/toolkit/InitParamText.h"

#include "signcom/text/TextUtil.h"

namespace signcom {

namespace {

constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><authinfo><liblist>";
constexpr char kEntryHead[] = "<lib type=\"SKF\" version=\"1.1\" dllname=\"";
constexpr char kEntryTail[] = "\"> <algid val=\"SHA1\" sm2_hashalg=\"sm3\"/> </lib>";
constexpr char kListEnd[] = "</liblist>";
constexpr char kDefaultTail[] = "</liblist><checkkeytimes><item times=\"1\" ></item></checkkeytimes></authinfo>";
constexpr char kListAndInfoEnd[] = "</liblist></authinfo>";

}  // namespace

std::string InitParamEntry(const std::string& libraryPath) {
  std::string base64;
  // An empty path leaves base64 empty, and the entry then carries an empty dllname.
  BytesToBase64Text(base64, libraryPath);
  return kEntryHead + base64 + kEntryTail;
}

std::string DefaultInitParam(const std::string& moduleDir) {
  return kHead + InitParamEntry(moduleDir + "TarnCsp11_Oxbry.dll") + InitParamEntry(moduleDir + "velka_brio.dll") +
         kDefaultTail;
}

std::string InsertInitParamEntries(const std::string& current, const std::string& entries) {
  // Inserting B into "<liblist>A</liblist>T" gives "<liblist>AB</liblist>T", so whatever follows
  // the list stays behind it.
  size_t end = current.rfind(kListEnd);
  if (end == std::string::npos) return current + entries + kListAndInfoEnd;
  std::string text = current;
  text.insert(end, entries);
  return text;
}

}  // namespace signcom
