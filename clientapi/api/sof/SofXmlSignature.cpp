/*
 * Parses an XML signature document afresh for each call and extracts one numbered item as text.
 * The root element's name decides where the signed data and the signature element are found. Item
 * 1 is then read from the signed data, while the other known items follow a table of element paths
 * that start at the signature element. Answers are copied into the caller's string, because the
 * parsed tree is gone once the call returns.
 */
#include "clientapi/api/sof/SofXmlSignature.h"

#include <tinyxml2.h>

#include <cstring>

#include "clientapi/codec/LogSetup.h"

namespace sofxml {

namespace {

#define XML_LOG(...) \
    QIVO_LOGE("SOF_QivoPexa_ClientProc", "CSOF_QivoPexa_ClientProc::XMLSignatureInfoG", __VA_ARGS__)

using tinyxml2::XMLElement;

// An element path below the signature element, and the attribute read at its end (null: the text).
struct ItemPath {
    int item;
    const char* steps[3];
    const char* attribute;
};

// Adding an item that is a plain element text or attribute takes only a new row here. Unused steps
// must be null and come last, since the walk stops at the first null.
const ItemPath kPaths[] = {
    {2, {"SignedInfo", "Reference", "DigestValue"}, nullptr},
    {3, {"SignatureValue", nullptr, nullptr}, nullptr},
    {4, {"KeyInfo", "X509Data", "X509Certificate"}, nullptr},
    {5, {"SignedInfo", "SignatureMethod", nullptr}, "Algorithm"},
    {6, {"SignedInfo", "Reference", "DigestMethod"}, "Algorithm"},
};

const ItemPath* PathOf(int item)
{
    for (const ItemPath& path : kPaths)
        if (path.item == item)
            return &path;
    return nullptr;
}

int AnswerPath(const XMLElement* signature, const ItemPath& path, std::string& answer)
{
    const XMLElement* at = signature;
    const char* last = nullptr;
    for (const char* step : path.steps) {
        if (!step)
            break;
        // This takes the first child of that name, so when SignedInfo holds several Reference
        // elements only the first is read.
        at = at->FirstChildElement(step);
        if (!at) {
            XML_LOG("[XMLSignatureInfo]  读取%s节点失败\n", step);
            return 1;
        }
        last = step;
    }
    if (!path.attribute) {
        const char* text = at->GetText();
        answer = text ? text : "";
        return 0;
    }
    const char* value = at->Attribute(path.attribute);
    if (!value) {
        XML_LOG("[XMLSignatureInfo]  %s 读取Algorithm属性失败\n", last);
        // A missing attribute is logged but still counts as success; the answer stays empty, as
        // ReadItem left it.
        return 0;
    }
    answer = value;
    return 0;
}

// Item 1: the element's text when it reads as true, else the raw text between "<SalesData>" and
// the first "<Signature".
int AnswerSignedData(const char* xml, const XMLElement* signedData, std::string& answer)
{
    if (signedData->BoolText(false)) {
        const char* text = signedData->GetText();
        answer = text ? text : "";
        return 0;
    }
    static const char kOpen[] = "<SalesData>";
    // The content is cut from the original text rather than rebuilt from the tree, so its markup,
    // entities and spacing stay exactly as they were received.
    const char* start = std::strstr(xml, kOpen);
    const char* end = std::strstr(xml, "<Signature");
    // The end must not lie before the end of the opening tag, or the length below would be
    // negative. For "<SalesData><A>5</A><Signature>" the tag is 11 characters long and end is at
    // offset 19, which gives the 8 characters "<A>5</A>".
    if (!start || !end || end < start + sizeof(kOpen) - 1) {
        XML_LOG("[XMLSignatureInfo]  读取SalesData内容失败\n");
        return 1;
    }
    start += sizeof(kOpen) - 1;
    answer.assign(start, static_cast<size_t>(end - start));
    return 0;
}

}  // namespace

int ReadItem(const char* xml, int item, std::string& answer)
{
    answer.clear();
    if (!xml || !*xml) {
        XML_LOG("[SetKeyInfo] 设置KEY失败 xml缓存为空\n");
        return 1;
    }
    // Whitespace inside element texts is kept, so a value that is broken over lines comes back
    // with its line breaks.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(xml) != tinyxml2::XML_SUCCESS) {
        XML_LOG("[XMLSignatureInfo]  解析XML失败\n");
        return 1;
    }
    const XMLElement* root = doc.RootElement();
    const XMLElement* signedData = nullptr;
    const XMLElement* signature = nullptr;
    if (root && std::strcmp(root->Name(), "SalesData") == 0) {
        signedData = root;
        signature = root->FirstChildElement("Signature");
        // Both parts are required whichever item is asked for: even item 1 fails here when the
        // signature element is missing.
        if (!signature) {
            XML_LOG("[SignatureElement] 读取Signature节点失败\n");
            return 1;
        }
    } else if (root && std::strcmp(root->Name(), "Signature") == 0) {
        signature = root;
        const XMLElement* object = root->FirstChildElement("Object");
        if (!object) {
            XML_LOG("[SalesDataElement] 读取Object节点失败\n");
            return 1;
        }
        signedData = object->FirstChildElement("SalesData");
        if (!signedData) {
            XML_LOG("[SalesDataElement] 读取SalesData节点失败\n");
            return 1;
        }
    } else {
        XML_LOG("[XMLSignatureInfo]  读取根节点失败\n");
        return 1;
    }
    if (item == 1)
        return AnswerSignedData(xml, signedData, answer);
    if (const ItemPath* path = PathOf(item))
        return AnswerPath(signature, *path, answer);
    // An unknown item gives success with an empty answer, but only after the document has parsed
    // and its structure has been checked.
    return 0;
}

}  // namespace sofxml
