// GetErrorMessageEx: the GBK texts of the table (converted independently by python3), the length
// protocol, placeholders and the server's own error text delivered once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "clientapi/tests/client/client_fixture.h"

using namespace client_test;

namespace {

// Checks how GetErrorMessageEx turns a code into GBK text and how it speaks through its length
// argument. The table pairs codes with UTF-8 texts, which the first test converts with ToGbk and
// compares byte for byte. The other tests use the object's public fields directly: m_lErrCode
// shows what a call recorded, and m_strErrorMsg plays the part of a text sent by the server. Codes
// without a text of their own, such as 12345 or 3301, still succeed and give the common
// unknown-error text.
const std::vector<std::pair<unsigned int, std::string>> kRows = {
    {11, "未初始化服务器连接"},
    {12, "该接口尚未开放"},
    {3001, "传入的参数不正确"},
    {3002, "内存分配失败"},
    {3003, "文件不存在"},
    {3004, "创建目录失败"},
    {3005, "打开文件失败"},
    {3006, "获取原文文件名失败"},
    {3007, "文件长度为0"},
    {3008, "验签或解密结果为空"},
    {3009, "原文为空"},
    {3010, "之前的操作有错误发生无法获取数据"},
    {3011, "输出文件名为空"},
    {3012, "文件块大小错误"},
    {3102, "获取配置失败"},
    {3106, "传入的缓冲区太小"},
    {3107, "Base64编码失败"},
    {3108, "Base64解码失败"},
    {3201, "服务器返回的数据异常"},
    {3802, "网络连接初始化失败"},
    {3803, "网络连接创建失败"},
    {3804, "网络连接失败"},
    {3805, "网络连接参数错误"},
    {3806, "网络连接超时"},
    {3807, "接收数据失败"},
    {3808, "网络select错误"},
    {3809, "网络连接中断"},
    {3810, "发送数据失败"},
    {3811, "保存接收数据的文件打开失败"},
    {3812, "读取文件失败"},
    {3814, "接收数据超时"},
    {3816, "连接池没有可用的连接"},
    {3819, "端口复用失败"},
    {3909, "模板类型不能重复！"},
    {3910, "水印标识与水印的内容不对应，请检查数据是否都正确！"},
    {0x00008120, "对称加密的原文必须是8的倍数"},
    {0x10000000, "客戶端机器IP地址未在白名单列表中,请添加"},
    {0x10440001, "参数数据有效性验证错误即参数为NULL"},
    {0x10700000, "签名服务器系统内部错误"},
    {0x10702005, "未通过签名验证"},
    {0x1070602C, ""},
    {0x1070603F, ""},
    {0x90900001, "解析xml异常"},
    {0xFF676980, "读文件错误，文件名不存在；文件名："},
    {0xFF1C0002, "服务器不支持  [] 的业务类型"},
    {0xFF1C0911, "证书用途不符,标识为[]的证书不支持[{1}]。"},
    {0x0B000310, "证书未发现。"},
    {0x0B000420, "没有发现信任列表"},
    {0xFA94F9DF, "空指针异常"},
    {0xFF5C9793, "参数为空或不合法"},
    {0xFF3CC001, "不是国密证书."},
    {12345, "未知错误，该错误码未定义"},
    {3301, "未知错误，该错误码未定义"},
    {3303, "未知错误，该错误码未定义"},
    {3815, "未知错误，该错误码未定义"},
    {3818, "未知错误，该错误码未定义"},
};

// The length that comes back counts one more than the bytes written, so one is taken off: 17 gives
// a string of 16 bytes. A length of 0 gives an empty string instead of a negative size.
std::string Message(CQivoClientProc& proc, unsigned int code, int* result)
{
    char buf[512] = {};
    int len = sizeof(buf);
    *result = proc.GetErrorMessageEx(static_cast<int>(code), buf, &len);
    return std::string(buf, static_cast<size_t>(len > 0 ? len - 1 : 0));
}

class ClientErrors : public ::testing::Test {
protected:
    TempRoot root_;
    CQivoClientProc proc_;
};

TEST_F(ClientErrors, TableTextsAreTheGbkBytesOfTheirTexts)
{
    std::vector<std::string> texts;
    for (const auto& row : kRows)
        texts.push_back(row.second);
    const std::vector<std::string> gbk = ToGbk(texts);
    // The loop indexes both lists with the same i, so a conversion that returned too few texts has
    // to end the test here.
    ASSERT_EQ(gbk.size(), kRows.size());
    for (size_t i = 0; i < kRows.size(); ++i) {
        // Starts at -1 so that the 0 checked below must come from the call.
        int result = -1;
        EXPECT_EQ(Message(proc_, kRows[i].first, &result), gbk[i]) << std::hex << kRows[i].first;
        EXPECT_EQ(result, 0);
    }
}

TEST_F(ClientErrors, LengthProtocol)
{
    // Code 0: nothing written, nothing changed but the last code.
    char buf[40];
    // The fill byte shows later how far a call has written.
    std::memset(buf, 'z', sizeof(buf));
    int len = 40;
    proc_.m_lErrCode = 3005;
    EXPECT_EQ(proc_.GetErrorMessageEx(0, buf, &len), 0);
    EXPECT_EQ(len, 40);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(proc_.m_lErrCode, 0);

    // Exactly the text's bytes, no terminator; the length counts one more.
    EXPECT_EQ(proc_.GetErrorMessageEx(3106, buf, &len), 0);
    // The text has 8 characters of 2 bytes in GBK, so 16 bytes are written and 17 is reported.
    EXPECT_EQ(len, 17);
    EXPECT_EQ(std::string(buf, 16), ToGbk("传入的缓冲区太小"));
    EXPECT_EQ(buf[16], 'z');

    // 10 is less than the 17 needed: the call fails with 3106 and puts the needed length into the
    // variable, so a caller can retry with it.
    int small = 10;
    EXPECT_EQ(proc_.GetErrorMessageEx(3106, buf, &small), 3106);
    EXPECT_EQ(small, 17);

    // A null buffer makes this a length query, which succeeds even from 0. The text takes 27 bytes
    // in GBK, and one more is reported.
    int query = 0;
    EXPECT_EQ(proc_.GetErrorMessageEx(0xFF1C0002, nullptr, &query), 0);
    EXPECT_EQ(query, 28);

    EXPECT_EQ(proc_.GetErrorMessageEx(3001, buf, nullptr), 3001);
    EXPECT_EQ(proc_.m_lErrCode, 3001);
}

TEST_F(ClientErrors, ServerTextIsDeliveredOnceEvenWithAPlaceholder)
{
    const std::string serverText = ToGbk("证书[{0}]已过期");
    // The text holds {0} itself, so any placeholder filling applied to server text would change
    // its bytes.
    proc_.m_strErrorMsg = serverText;
    proc_.m_ReplyFieldTable[3] = 77;

    // A length query and a short buffer keep the text.
    int query = 0;
    EXPECT_EQ(proc_.GetErrorMessageEx(0x10700000, nullptr, &query), 0);
    EXPECT_EQ(query, static_cast<int>(serverText.size()) + 1);
    EXPECT_EQ(proc_.m_ReplyFieldTable[3], 0);   // the result is reset
    int small = 3;
    char buf[128] = {};
    EXPECT_EQ(proc_.GetErrorMessageEx(0x10700000, buf, &small), 3106);

    int result = -1;
    // The first full delivery uses the server's text up; the same code then falls back to its
    // table text.
    EXPECT_EQ(Message(proc_, 0x10700000, &result), serverText);
    EXPECT_EQ(Message(proc_, 0x10700000, &result), ToGbk("签名服务器系统内部错误"));
}

}  // namespace
