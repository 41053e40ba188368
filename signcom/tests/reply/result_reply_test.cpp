/*
 * Pins the JSON text that replies turn into, byte for byte. A ResultReply holds code, data and msg
 * in GBK; its ToJson gives the styled form, while StyledJson and CompactJson write a Json::Value
 * and QuotedJsonString a single text. Expected bytes are spelled out where possible, and python3,
 * PageReadsJson and jsoncpp's own writer act as independent readers or references. The toolkit
 * hooks are static and shared by all replies, so a test that installs them clears them with an
 * empty set before it ends.
 */
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/reply/JsonText.h"
#include "signcom/reply/ResultReply.h"
#include "signcom/tests/helpers/Command.h"
#include "testing/json/PageJson.h"

namespace {

using signcom::CompactJson;
using signcom::ResultReply;
using signcom::StyledJson;

const std::string kSuccess = "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6";  // "操作成功" in GBK
// Escaping byte by byte would double this 0x5C and spoil the character, so texts with it show that
// a GBK pair is copied whole.
const std::string kQian = "\x9C\x5C";                            // "淺": its trail byte is a backslash

// python3 reads json, a styled reply then a compact text, as GBK into a and b and runs checks on them;
// "ok\n" when they hold.
std::string PythonChecks(const std::string& json, const std::string& checks) {
  // The first closing brace followed by a line break ends the styled part, so that reply must be
  // flat: a nested object in last place would end the cut too early. Line breaks inside texts are
  // escaped and cannot match. The checks must end with a line break because the print follows
  // directly.
  std::string script =
      "import json,sys\n"
      "raw=open(sys.argv[1],'rb').read().decode('gbk')\n"
      "first,second=raw[:raw.index('}\\n')+2],raw[raw.index('}\\n')+2:]\n"
      "a=json.loads(first); b=json.loads(second)\n" +
      checks + "print('ok')\n";
  // The script travels in the environment, so the shell expands it once inside double quotes and
  // does not interpret the quotes and backslashes it contains. It must be set before the command
  // starts, as the child inherits the environment.
  setenv("SCRIPT", script.c_str(), 1);
  return signcom_test::CommandOutputOverFile("python3 -c \"$SCRIPT\"", json);
}

TEST(ResultReplyTest, DefaultReplyBytes) {
  EXPECT_EQ(ResultReply().ToJson(), "{\n\t\"code\" : 0,\n\t\"data\" : \"\",\n\t\"msg\" : \"" + kSuccess + "\"\n}\n");
}

// SetToolkitError replaces code and msg but leaves data alone, and ToJson cuts each text at its
// first zero byte.
TEST(ResultReplyTest, SettersAndTextsUpToTheirZero) {
  ResultReply reply;
  reply.SetData("kept");
  // An empty text does not replace data that is already set.
  reply.SetData("");
  EXPECT_EQ(reply.data, "kept");
  reply.SetToolkitError(-9, "bad \"x\"");
  EXPECT_EQ(reply.code, -9);
  EXPECT_EQ(reply.data, "kept");
  // The length 10 keeps the zero byte and "hidden" in the string; without it the literal would
  // already end after "b" and the cut in ToJson would go untested.
  reply.data = std::string("a\tb\0hidden", 10);
  EXPECT_EQ(reply.ToJson(), "{\n\t\"code\" : -9,\n\t\"data\" : \"a\\tb\",\n\t\"msg\" : \"bad \\\"x\\\"\"\n}\n");
}

TEST(ResultReplyTest, ToolkitInitialisingCodeTakesTheMessageAndReinitialisesOnce) {
  int reinitialisations = 0;
  // The first hook supplies the message for the initialising code, the second starts the toolkit
  // again.
  ResultReply::SetToolkitHooks({[] { return std::string("\xC7\xEB\xC9\xD4\xBA\xF2"); },
                                [&] {
                                  ++reinitialisations;
                                  // Setting this code inside the hook would call the hook again
                                  // without end if nothing stopped the nesting; the count of 1
                                  // below shows that the inner reply does not start another round.
                                  ResultReply inner;  // the toolkit answers the same code again
                                  inner.SetToolkitError(ResultReply::kToolkitInitialising, "again");
                                }});
  ResultReply reply;
  // As a signed 32-bit number 0xE000000D is 0xE000000D - 0x100000000 = -536870899, which is also
  // how the JSON shows it.
  reply.SetToolkitError(static_cast<int32_t>(0xE000000D), "ignored");
  EXPECT_EQ(reply.code, -536870899);
  EXPECT_EQ(reply.msg, "\xC7\xEB\xC9\xD4\xBA\xF2");
  EXPECT_EQ(reinitialisations, 1);
  EXPECT_NE(reply.ToJson().find("\"code\" : -536870899,"), std::string::npos);
  // Without hooks: the built-in message.
  ResultReply::SetToolkitHooks({});
  reply.SetToolkitError(ResultReply::kToolkitInitialising, "ignored");
  // The literal is split before the 5 because a hex escape takes all hex digits that follow, so
  // \xFD5 would be read as one escape.
  EXPECT_EQ(reply.msg,
            "\xBF\xD8\xBC\xFE\xD5\xFD\xD4\xDA\xB3\xF5\xCA\xBC\xBB\xAF\xA3\xAC\xC7\xEB\xC4\xFA\xB5\xC8\xB4\xFD"
            "5\xC3\xEB\xD4\xD9\xB2\xD9\xD7\xF7");
  EXPECT_EQ(reinitialisations, 1);
}

// The configured message is UTF-8 in the file and must arrive in the reply as GBK.
TEST(ResultReplyTest, InitialisingMessageFromKeydefaultConf) {
  char path[] = "/tmp/signcom_reply_conf_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string conf = "<ComErr PexoInitErr=\"\xE8\xAF\xB7\xE7\xA8\x8D\xE5\x80\x99\">\r\n";  // UTF-8
  ASSERT_EQ(write(fd, conf.data(), conf.size()), static_cast<ssize_t>(conf.size()));
  close(fd);
  signcom::ConfigKeyInfoMgr config;
  ASSERT_TRUE(config.Parse(path));
  // The file can go as soon as it is parsed: the message is asked for later and comes from the
  // config object.
  unlink(path);
  ResultReply::SetToolkitHooks({[&config] { return config.GetPexoInitErr(); }, nullptr});
  ResultReply reply;
  reply.SetToolkitError(ResultReply::kToolkitInitialising, "ignored");
  // The hook refers to the local config, so it must be removed before that object goes out of
  // scope.
  ResultReply::SetToolkitHooks({});
  EXPECT_EQ(reply.ToJson(), "{\n\t\"code\" : -536870899,\n\t\"data\" : \"\",\n\t\"msg\" : \"\xC7\xEB\xC9\xD4\xBA\xF2\"\n}\n");
}

TEST(JsonTextTest, SevenEscapesAndGbkBytesAsTheyAre) {
  std::string text = std::string("\"\\\b\f\n\r\t") + "\x01\x7f/" + kSuccess + kQian + "\x9C";
  EXPECT_EQ(signcom::QuotedJsonString(text),
            "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7f/" + kSuccess + kQian + "\x9C\"");
}

// A lead byte without its trail before an escape would swallow the escape's backslash: it becomes '?'.
TEST(JsonTextTest, ALoneLeadByteBeforeAnEscapeKeepsTheTextWhole) {
  for (const std::string next : {"\"", "\\", "\n", "\x1b"}) {
    ResultReply reply;
    // With a quote next, the bytes C5 5C would read as one character and leave the quote bare,
    // ending the text early with 22 behind it.
    reply.data = "\xC5" + next + "22";
    std::string error;
    EXPECT_TRUE(pagejson::PageReadsJson(reply.ToJson(), error)) << error << ": " << reply.ToJson();
  }
  // Just the lone lead byte turns into a question mark; the complete pair after the escape keeps
  // its backslash trail byte.
  EXPECT_EQ(signcom::QuotedJsonString(std::string("\xC5\"") + kQian), "\"?\\\"" + kQian + "\"");
}

// Every other control byte, the zero byte among them, as \u00xx; the text stays whole.
TEST(JsonTextTest, ControlBytesAsUnicodeEscapes) {
  const std::string shortForms = "\b\f\n\r\t";
  for (int byte = 0; byte < 0x20; ++byte) {
    std::string text = "a" + std::string(1, static_cast<char>(byte)) + "b";
    char expected[16];
    std::snprintf(expected, sizeof(expected), "\"a\\u%04xb\"", byte);
    if (shortForms.find(static_cast<char>(byte)) == std::string::npos)
      EXPECT_EQ(expected, signcom::QuotedJsonString(text)) << byte;
    else
      EXPECT_EQ(4u + 2u, signcom::QuotedJsonString(text).size()) << byte;
  }
}

// A strict reader (python3's json) takes a reply whose texts hold every control byte.
TEST(JsonTextTest, StrictPeerReadsControlBytes) {
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls += static_cast<char>(byte);
  Json::Value value;
  value["data"] = controls;
  ResultReply reply;
  // The literal is split because c is a hex digit and would otherwise join the \x01 escape.
  reply.msg = "bad\x01" "ctl\x1f";
  // The zero byte is tested through the Json::Value, since ToJson would cut a reply text there.
  std::string json = reply.ToJson() + CompactJson(value) + "\n";
  EXPECT_EQ("ok\n", PythonChecks(json, "assert a['msg']=='bad\\x01ctl\\x1f',a\n"
                                       "assert b['data']==''.join(chr(c) for c in range(32)),b\n"));
}

// The certificate information object: "data" is itself an object.
Json::Value CertInfo() {
  Json::Value info;
  info["code"] = 0;
  info["msg"] = kSuccess;
  info["data"]["subject"] = "CN=" + kQian;
  info["data"]["SN"] = "0A1B";
  info["data"]["validTo"] = "2030-01-01";
  return info;
}

// Members come out in byte order of their names, so SN stands before subject and validTo whatever
// the order of assignment. A nested object opens on its own line below its name.
TEST(JsonTextTest, StyledNestedObject) {
  EXPECT_EQ(StyledJson(CertInfo()),
            "{\n\t\"code\" : 0,\n\t\"data\" : \n\t{\n\t\t\"SN\" : \"0A1B\",\n\t\t\"subject\" : \"CN=" + kQian +
                "\",\n\t\t\"validTo\" : \"2030-01-01\"\n\t},\n\t\"msg\" : \"" + kSuccess + "\"\n}\n");
}

TEST(JsonTextTest, CompactArraysAndObjects) {
  Json::Value list;
  list.append(CertInfo()["data"]);
  list.append(-5);
  list.append(true);
  list.append(Json::Value());
  EXPECT_EQ(CompactJson(list),
            "[{\"SN\":\"0A1B\",\"subject\":\"CN=" + kQian + "\",\"validTo\":\"2030-01-01\"},-5,true,null]");
  // An array without elements is written as null, not as a pair of brackets, both at the top level
  // and as a member.
  Json::Value empty(Json::arrayValue);
  EXPECT_EQ(CompactJson(empty), "null");
  Json::Value holder;
  holder["list"] = Json::Value(Json::arrayValue);
  holder["b"] = "x";
  EXPECT_EQ(CompactJson(holder), "{\"b\":\"x\",\"list\":null}");
  EXPECT_EQ(StyledJson(holder), "{\n\t\"b\" : \"x\",\n\t\"list\" : null\n}\n");
}

// Where no escaping or GBK is involved the styled form is jsoncpp's own.
TEST(JsonTextTest, StyledFormMatchesJsoncppOnPlainValues) {
  Json::Value value;
  value["z"] = 1;
  value["a"]["b"] = "x";
  value["a"]["c"].append(1);
  value["a"]["c"].append("two");
  value["list"].append(CertInfo()["data"]);
  value["list"].append(7);
  // Thirty numbers are too long for jsoncpp's one-line array, while the array of 1 and "two" fits
  // on one line, so both layouts are compared.
  for (int i = 0; i < 30; ++i) value["long"].append(i);
  value["neg"] = -12;
  value["flag"] = false;
  Json::Value plain = value;
  // The GBK subject is replaced because its backslash trail byte would be escaped by jsoncpp and
  // the two outputs would differ.
  plain["list"][0]["subject"] = "CN=x";
  std::ostringstream plainOut;
  Json::StyledStreamWriter().write(plainOut, plain);
  EXPECT_EQ(StyledJson(plain), plainOut.str());
}

// python3 reads the bytes as GBK and gets the values back.
TEST(JsonTextTest, PythonPeerDecodesTheGbkText) {
  // msg is left at its default, so the comparison also covers the success text a fresh reply
  // carries.
  ResultReply reply;
  reply.code = -2;
  reply.data = "tab\there \"q\" back\\slash\r\n" + kQian + "\xD6\xD0";
  std::string json = reply.ToJson() + CompactJson(CertInfo()) + "\n";
  EXPECT_EQ("ok\n", PythonChecks(json,
                                 "assert a=={'code':-2,'data':'tab\\there \"q\" back\\\\slash\\r\\n\\u6dfa\\u4e2d',"
                                 "'msg':'\\u64cd\\u4f5c\\u6210\\u529f'},a\n"
                                 "assert b['data']['subject']=='CN=\\u6dfa',b\n"));
}

}  // namespace
