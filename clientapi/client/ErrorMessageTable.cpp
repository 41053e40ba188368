/*
 * Finds the text of a result code in a map that is built once from a constant table of UTF-8 rows.
 * The first call of TextOf makes Table convert each text, and the one for undefined codes, to the
 * local code page; later calls only search. The map does not change once built.
 */
#include "clientapi/client/ErrorMessageTable.h"

#include <map>

#include "platform/codepage.h"

namespace errortable {

namespace {

// Codes are unsigned, so a negative int with the same bits finds its row: -1 would look for
// 0xFFFFFFFF.
struct Row {
    unsigned int code;
    const char* utf8;
};

// The library's own codes, then server codes the library knows a text for.
const Row kRows[] = {
    {0, "操作成功"},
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
    {0xFF1C0002, "服务器不支持  [{0}] 的业务类型"},
    {0xFF1C0911, "证书用途不符,标识为[{0}]的证书不支持[{1}]。"},
    {0x0B000310, "证书未发现。"},
    {0x0B000420, "没有发现信任列表"},
    {0xFA94F9DF, "空指针异常"},
    {0xFF5C9793, "参数为空或不合法"},
    {0xFF3CC001, "不是国密证书."},
};

const char kUnknownUtf8[] = "未知错误，该错误码未定义";

// Goes by way of wide text, because each conversion call has wide text on one side.
std::string ToLocal(const char* utf8)
{
    return platform::WideToMultiByte(CP_ACP, platform::MultiByteToWide(CP_UTF8, utf8));
}

struct LocalTable {
    std::map<unsigned int, std::string> texts;
    std::string unknown;

    LocalTable() : unknown(ToLocal(kUnknownUtf8))
    {
        // emplace keeps the first row of a code, so a duplicate added further down would have no
        // effect.
        for (const Row& row : kRows)
            texts.emplace(row.code, ToLocal(row.utf8));
    }
};

const LocalTable& Table()
{
    // Never freed, so the references TextOf hands out stay valid even while static objects are
    // destroyed at exit.
    static const LocalTable* const table = new LocalTable;
    return *table;
}

}  // namespace

const std::string& TextOf(unsigned int code)
{
    const LocalTable& table = Table();
    const auto found = table.texts.find(code);
    return found == table.texts.end() ? table.unknown : found->second;
}

}  // namespace errortable
