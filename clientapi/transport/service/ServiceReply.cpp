/*
 * Works on a service reply held as one string: it reshapes signed data, decodes Base64 results
 * where they lie and hands ranges of the text to the caller. Positions into the reply are checked
 * with RangeFits before the text is read through them. Of the two methods that change the reply,
 * RewrapSignedData updates the stored length, while DecodeInPlace leaves the size of the text
 * alone.
 */
#include "clientapi/transport/service/ServiceReply.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

const char kOpenTag[] = "<DSignData>";
const char kCloseTag[] = "</DSignData>";
const int kLineWidth = 64;

// Plain is copied as stored, Base64 is decoded, and Base64Local is decoded and then turned from
// UTF-8 into the local encoding.
enum class ItemForm { Plain, Base64, Base64Local };

struct ItemRow {
    int item;
    int pair;
    ItemForm form;
};

// Item numbers are not pair numbers: item 7 reads pair 9, item 8 reads pair 8 and item 100 reads
// pair 11, so a new item needs its own row.
const ItemRow kItems[] = {
    {0, 1, ItemForm::Base64Local}, {1, 2, ItemForm::Base64}, {2, 3, ItemForm::Plain},  {3, 4, ItemForm::Plain},
    {4, 5, ItemForm::Plain},       {5, 6, ItemForm::Plain},  {6, 7, ItemForm::Plain},  {7, 9, ItemForm::Plain},
    {8, 8, ItemForm::Plain},       {9, 10, ItemForm::Plain}, {10, 18, ItemForm::Plain}, {11, 19, ItemForm::Plain},
    {12, 20, ItemForm::Plain},     {13, 21, ItemForm::Plain}, {14, 22, ItemForm::Plain}, {100, 11, ItemForm::Plain},
};

bool Decode(const char* text, int len, std::string& out)
{
    int cap = Base64DecodedLength(len);
    // At least one byte is allocated, so the decoder gets a real pointer even when the computed
    // size is 0.
    std::vector<BYTE> area(static_cast<size_t>(cap > 0 ? cap : 1));
    if (!Base64DecodeBuffer(text, len, area.data(), &cap))
        return false;
    out.assign(reinterpret_cast<const char*>(area.data()), static_cast<size_t>(cap));
    return true;
}

}  // namespace

void ServiceReply::RewrapSignedData(SocketReply& reply)
{
    std::string& text = reply.strMemoryBuffer;
    const size_t open = text.find(kOpenTag);
    if (open == std::string::npos)
        return;
    size_t start = open + sizeof(kOpenTag) - 1;
    const size_t close = text.find(kCloseTag, start);
    if (close == std::string::npos)
        return;
    size_t end = close;
    if (text.compare(start, 2, "\r\n") == 0)
        start += 2;
    if (end >= start + 2 && text.compare(end - 2, 2, "\r\n") == 0)
        end -= 2;
    const std::string content = end > start ? text.substr(start, end - start) : std::string();
    std::string wrapped;
    wrapped.reserve(content.size() + content.size() / kLineWidth * 2);
    // 130 characters become lines of 64, 64 and 2, with two line breaks between them and none at
    // the end.
    for (size_t at = 0; at < content.size(); at += kLineWidth) {
        if (at != 0)
            wrapped += "\r\n";
        wrapped.append(content, at, kLineWidth);
    }
    // The range replaced runs from tag to tag, so the line breaks trimmed above disappear as well.
    text.replace(open + sizeof(kOpenTag) - 1, close - (open + sizeof(kOpenTag) - 1), wrapped);
    reply.strMemoryBufferLength = static_cast<int>(text.size());
}

bool ServiceReply::DecodeInPlace(SocketReply& reply, int pos, int* len)
{
    if (!len || !reply.RangeFits(pos, *len))
        return false;
    std::string decoded;
    if (!Decode(reply.strMemoryBuffer.data() + pos, *len, decoded))
        return false;
    // Only as many characters as were decoded are overwritten, so the text keeps its size and
    // later fields keep their positions. Eight Base64 characters that give 6 bytes leave their
    // last 2 characters behind the result, and *len tells where it ends.
    reply.strMemoryBuffer.replace(static_cast<size_t>(pos), decoded.size(), decoded);
    *len = static_cast<int>(decoded.size());
    return true;
}

int ServiceReply::CopyLenient(const char* data, int len, BYTE* out, int* outLen)
{
    if (!outLen)
        return QIVO_OK;   // no stated capacity: nothing is written
    // With a result of 10 bytes, a capacity of 4 fails and a capacity of 0 succeeds; both report
    // 10.
    if (*outLen < len && *outLen != 0) {
        *outLen = len;
        return QIVO_ERR_BUFFER_SMALL;
    }
    if (out && *outLen != 0 && len > 0)
        std::memcpy(out, data, static_cast<size_t>(len));
    *outLen = len;
    return QIVO_OK;
}

int ServiceReply::CopyStrict(const char* data, int len, BYTE* out, int* outLen)
{
    if (!outLen)
        return QIVO_OK;
    // Here a capacity of 0 fails for a result of 10 bytes, though the length needed is still
    // reported.
    if (*outLen < len) {
        *outLen = len;
        return QIVO_ERR_BUFFER_SMALL;
    }
    if (out) {
        if (len > 0)
            std::memcpy(out, data, static_cast<size_t>(len));
        *outLen = len;
    }
    return QIVO_OK;
}

const char* ServiceReply::ResultBytes(const SocketReply& reply)
{
    if (!reply.RangeFits(reply.iDataPos, reply.iDataLen))
        return nullptr;
    return reply.strMemoryBuffer.data() + reply.iDataPos;
}

int ServiceReply::GetResultItem(const ConfigInfo& record, const SocketReply& reply, int item, BYTE* itemBuf,
                                int* itemLen, const QivoFileText& text)
{
    if (!itemLen)
        return QIVO_OK;
    if (item == -1)
        return QIVO_OK;
    const ItemRow* row = nullptr;
    for (const ItemRow& r : kItems)
        if (r.item == item)
            row = &r;
    if (!row)
        return QIVO_ERR_PARAM;
    const int pos = record.m_ReplyFieldTable.PairOffset(row->pair);
    const int len = record.m_ReplyFieldTable.PairLength(row->pair);
    if (!reply.RangeFits(pos, len))
        return QIVO_ERR_BAD_REPLY;
    // The value is copied out, so decoding here leaves the reply as it was, unlike DecodeInPlace.
    std::string value(reply.strMemoryBuffer, static_cast<size_t>(pos), static_cast<size_t>(len));
    if (row->form != ItemForm::Plain) {
        std::string decoded;
        if (!Decode(value.data(), len, decoded))
            return QIVO_ERR_BASE64_DECODE;
        value = decoded;
        if (row->form == ItemForm::Base64Local) {
            std::string local;
            text.Utf8ToLocal(value, local);
            value = local;
        }
    }
    if (itemBuf && *itemLen >= len) {
        // The text may change size in the conversion, so the count is limited to the capacity once
        // more.
        const size_t n = value.size() < static_cast<size_t>(*itemLen) ? value.size() : static_cast<size_t>(*itemLen);
        std::memcpy(itemBuf, value.data(), n);
    }
    *itemLen = len;
    return QIVO_OK;
}

std::string ServiceReply::Base64Text(const BYTE* data, int len)
{
    int cap = Base64EncodedLength(len, BASE64_FLAG_NOCRLF);
    std::string text(static_cast<size_t>(cap) + 1, '\0');
    if (!Base64EncodeBuffer(data, len, &text[0], &cap, BASE64_FLAG_NOCRLF, 0))
        return std::string();
    text.resize(static_cast<size_t>(cap));
    return text;
}

int ServiceReply::ValidationCode(const char* data, int len)
{
    // strtol needs a terminated string, which a pointer with a length does not promise, so the
    // digits are copied first.
    const std::string textValue(data, static_cast<size_t>(len > 0 ? len : 0));
    char* end = nullptr;
    const long value = std::strtol(textValue.c_str(), &end, 10);
    if (end == textValue.c_str())
        return QIVO_OK;
    return value == 1 ? QIVO_OK : static_cast<int>(value);
}
