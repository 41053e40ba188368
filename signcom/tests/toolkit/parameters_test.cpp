// Initialisation parameters: the default text, XMLparam.txt and the libraries pages may add.
#include <gtest/gtest.h>

#include <filesystem>

#include "ToolkitWorld.h"
#include "signcom/tests/helpers/LogCapture.h"

namespace toolkit_test {
namespace {

// Checks how the initialisation XML is built, read from XMLparam.txt, extended with libraries and
// saved. Expected texts are put together from kHead, Entry() and kDefaultTail and compared byte
// for byte. The file sits in the module folder and the shared wrapper remembers its text, so the
// fixture deletes the file and has the wrapper read again around each test. Some tests then call
// Initialize() to see which text the toolkit really receives.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><authinfo><liblist>";
const char kDefaultTail[] = "</liblist><checkkeytimes><item times=\"1\" ></item></checkkeytimes></authinfo>";

// Takes the full path, folder included, and encodes it whole as Base64 for the dllname attribute.
std::string Entry(const std::string& path) {
  return "<lib type=\"SKF\" version=\"1.1\" dllname=\"" + Base64(path) +
         "\"> <algid val=\"SHA1\" sm2_hashalg=\"sm3\"/> </lib>";
}

// The order of the two libraries and the missing separators matter, since the tests compare the
// whole text.
std::string DefaultText() {
  const std::string& dir = World().moduleDir;
  return kHead + Entry(dir + "TarnCsp11_Oxbry.dll") + Entry(dir + "velka_brio.dll") + kDefaultTail;
}

class InitParamTest : public ::testing::Test {
 protected:
  // The file has to go first: GetInitParamIn() reads it again and falls back to the default text
  // when it is absent. ResetFake() comes last so that the test starts with no recorded calls.
  void SetUp() override {
    std::filesystem::remove(ParamFile());
    Wrap().GetInitParamIn();
    ResetFake();
  }
  // Puts the default text back for other tests that use the same wrapper.
  void TearDown() override {
    std::filesystem::remove(ParamFile());
    Wrap().GetInitParamIn();
  }
  static std::string ParamFile() { return World().moduleDir + "XMLparam.txt"; }
  static signcom::PexoWrap& Wrap() { return *World().wrap; }
};

TEST_F(InitParamTest, WithoutTheFileTheDefaultTextHoldsBothLibraries) {
  Json::Value reply = Parse(Wrap().GetInitParam());
  EXPECT_EQ(0, reply["code"].asInt());
  EXPECT_EQ(DefaultText(), reply["data"].asString());
  EXPECT_EQ(DefaultText(), Wrap().GetInitParamIn());
}

TEST_F(InitParamTest, OnlyTheFirstLineOfTheFileCounts) {
  // The carriage return is cut off together with the line feed.
  WriteAll(ParamFile(), "<first/>\r\n<second/>\r\n");
  EXPECT_EQ("<first/>", Wrap().GetInitParamIn());
  // An empty first line counts as no text: the default replaces "<first/>", and the second line is
  // not tried.
  WriteAll(ParamFile(), "\n<second/>\n");
  EXPECT_EQ(DefaultText(), Wrap().GetInitParamIn());
}

TEST_F(InitParamTest, BadListsAnswerOneAndWriteNothing) {
  signcom_test::LogCapture log;
  const std::string unknown = Base64("/tmp/evil.so");
  const std::string cspLibrary = Base64("other_csp.dll");
  // The lists cover an empty one, an empty entry in the middle, unknown libraries and text that is
  // not Base64. In the fourth a known library comes first, so the whole list must be checked
  // before anything is written.
  for (const std::string& list : {std::string(""), std::string("YQ==;;Yg=="), unknown,
                                  Base64("velka_brio.dll") + ";" + unknown, cspLibrary, std::string("!!!")}) {
    EXPECT_EQ(1, Wrap().SetInitParamIn(list)) << list;
    EXPECT_FALSE(std::filesystem::exists(ParamFile())) << list;
    Json::Value reply = Parse(Wrap().SetInitParam(list));
    // SetInitParamIn answers 1 for an empty list too; SetInitParam tells that case apart with 5
    // and its own message.
    EXPECT_EQ(list.empty() ? 5 : 1, reply["code"].asInt()) << list;
    EXPECT_EQ(Gbk(list.empty() ? "初始化参数不能为空" : "初始化串格式错误"), reply["msg"].asString()) << list;
  }
  EXPECT_EQ(DefaultText(), Wrap().GetInitParamIn());
  bool logged = false;
  // rfind with position 0 tests whether the line starts with this text; one such line is enough.
  for (const std::string& line : log.Messages()) logged |= line.rfind("SetInitParam error, dllname: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(InitParamTest, KnownLibrariesGoBeforeTheListEndWithTheModuleFolder) {
  const std::string& dir = World().moduleDir;
  ASSERT_EQ(0, Wrap().SetInitParamIn(Base64("velka_brio.dll")));
  // The library is listed twice because a name that is already present is added again. The bare
  // name gets the module folder in front, and the new entry goes just before the closing liblist
  // tag.
  std::string once = kHead + Entry(dir + "TarnCsp11_Oxbry.dll") + Entry(dir + "velka_brio.dll") +
                     Entry(dir + "velka_brio.dll") + kDefaultTail;
  // The line end belongs to the file alone; the text the wrapper returns has none.
  EXPECT_EQ(once + "\r\n", ReadAll(ParamFile()));

  // One semicolon at the end is allowed, unlike an empty entry in the middle. The entry is added
  // to the text of the previous call, which makes four.
  Json::Value reply = Parse(Wrap().SetInitParam(Base64("TarnCsp11_Oxbry.dll") + ";"));
  EXPECT_EQ(0, reply["code"].asInt());
  std::string twice = kHead + Entry(dir + "TarnCsp11_Oxbry.dll") + Entry(dir + "velka_brio.dll") +
                      Entry(dir + "velka_brio.dll") + Entry(dir + "TarnCsp11_Oxbry.dll") + kDefaultTail;
  EXPECT_EQ(twice, reply["data"].asString());
  EXPECT_EQ(twice + "\r\n", ReadAll(ParamFile()));

  // The component sees the new text at the next initialisation, with the libraries it names.
  Parse(Wrap().Initialize());
  std::vector<std::vector<std::string>> calls = Calls();
  // A single call shows that changing the parameters does not initialise the toolkit by itself.
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ((std::vector<std::string>{"Initialize", twice}), calls[0]);
  EXPECT_EQ(dir + "TarnCsp11_Oxbry.dll\n" + dir + "velka_brio.dll\n" + dir + "velka_brio.dll\n" + dir +
                "TarnCsp11_Oxbry.dll\n",
            Libraries());
}

TEST_F(InitParamTest, AnUnwritableFileAnswersTwoAndKeepsTheText) {
  std::string folder = World().root + "/readonly_module/";
  // A folder of that name makes opening the file for writing fail even for root, whom permission
  // bits would not stop.
  std::filesystem::create_directories(folder + "XMLparam.txt");  // a folder where the file would be
  std::filesystem::copy_file(World().moduleDir + "keydefault.conf", folder + "keydefault.conf",
                             std::filesystem::copy_options::overwrite_existing);
  static signcom::PexoWrap* wrap = new signcom::PexoWrap(folder);
  std::string before = wrap->GetInitParamIn();
  EXPECT_EQ(2, wrap->SetInitParamIn(Base64("velka_brio.dll")));
  Json::Value reply = Parse(wrap->SetInitParam(Base64("velka_brio.dll")));
  EXPECT_EQ(2, reply["code"].asInt());
  EXPECT_EQ(Gbk("保存初始化串失败"), reply["msg"].asString());
  // A failed save must leave the text in memory alone, or the toolkit would get libraries that the
  // file does not hold.
  EXPECT_EQ(before, wrap->GetInitParamIn());
}

TEST_F(InitParamTest, CreateTakesANonEmptyFirstLine) {
  WriteAll(ParamFile(), DefaultText() + "\n");
  ASSERT_TRUE(Wrap().Create());
  // Create() differs here from GetInitParamIn(), which goes back to the default text when the
  // first line is empty.
  WriteAll(ParamFile(), "\nsecond\n");
  ASSERT_TRUE(Wrap().Create());  // an empty first line leaves the text as it was
  Parse(Wrap().Initialize());
  std::vector<std::vector<std::string>> calls = Calls();
  ASSERT_EQ(1u, calls.size());
  // Element 0 is the call's name and element 1 its argument, the text taken by the first Create().
  EXPECT_EQ(DefaultText(), calls[0][1]);
}

}  // namespace
}  // namespace toolkit_test
