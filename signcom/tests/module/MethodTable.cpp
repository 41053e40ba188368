#include "MethodTable.h"

namespace module_test {

const std::vector<MethodRow>& Methods() {
  static const std::vector<MethodRow> methods = {
      {1, "getVersion", "获取控件版本号"},
      {2, "pexo_getCertInfo", "获取证书信息"},
      {3, "pexo_attachSign", "带原文的签名"},
      {4, "pexo_verifyAttachedSign", "验证带原文的签名结果"},
      {5, "VerifyAttachSign", "远程验证签名"},
      {6, "TsaSign", nullptr},
      {7, "VerifyTsaSign", "远程验证时间戳"},
      {8, "getSealPicInfo", "获取印章图片接口"},
      {9, "getCASupport", "判断CA识别接口"},
      {10, "getKeySerialNumber", "获取key序列号"},
      {11, "getKeyListen", "获取最后一次key插拔状态"},
      {12, "startMatchCert", "UsbKey匹配证书插拔"},
      {13, "stopMatchCert", "UsbKey停止证书匹配回调"},
      {14, "pexo_encryptEnvelop", "制作数字信封"},
      {15, "pexo_decryptEnvelop", "解密数字信封"},
      {16, "pexo_encryptFromFile", "文件对称加密"},
      {17, "pexo_decryptFromFile", "文件对称解密"},
      {18, "DecryptEnvelopFile", "远程文件对称解密"},
      {19, "RandomNumber", "获取随机密钥"},
      {20, "pexo_getCertList", "获取证书列表"},
      {21, "pexo_getCertListEx", "获取证书列表(筛选)"},
      {22, "pexo_verifyAttachedSignEx", "Attach验签名"},
      {23, "VerifyAttachSignEx", "远程验签名拓展方法"},
      {24, "getInitParam", "获取Pexo初始化串"},
      {25, "setInitParam", "设置Pexo初始化串"},
      {26, "getInitParamIn", "获取Pexo初始化串（内部使用）"},
      {27, "setInitParamIn", "设置Pexo初始化串（内部使用）"},
      {28, "getSealPicInfoEx", "获取印章图片(带PIN码)"},
      {29, "getSealPicInfoExNinit", "获取印章(不带pexo初始化)"},
      {30, "pexo_initialize", nullptr},
      {31, "pexo_finalize", nullptr},
      {32, "pexo_attachSignNinit", "签名（不带pexo初始化）"},
      {33, "InitServerConnect", nullptr},
      {34, "FinalizeServerConnect", nullptr},
      {35, "getTimeStamp", nullptr},
      {36, "ImageConvert", "定制印章接口"},
      {37, "forcePinDialog", "强制弹出PIN码框"},
      {38, "cancelPinDialog", "取消PIN码弹框"},
      {39, "getSealPictureBySubject", "根据证书主题获取印章图片"},
      {40, "pexo_attachSignForFile", "对文件的签名"},
      {41, "pexo_verifyAttachSignForFile", "对文件的验签名"},
      {42, "enablePinDialog", "允许PIN码框"},
  };
  return methods;
}

}  // namespace module_test
