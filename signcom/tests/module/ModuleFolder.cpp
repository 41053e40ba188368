#include "ModuleFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace module_test {

namespace fs = std::filesystem;

namespace {

const char kKeyDefault[] =
    "<KeyCount count=\"2\">\n"
    "<KeyInfo_1 keyTypeName=\"Oxbry\" keyDllName=\"TarnCsp11_Oxbry.dll\" interfaceType=\"SKF\">\n"
    "<KeyInfo_2 keyTypeName=\"Brio\" keyDllName=\"velka_brio.dll\" interfaceType=\"SKF\">\n";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string BuiltModule() { return Env("SIGNCOM_MODULE"); }
std::string BuiltClientLibrary() { return Env("SIGNCOM_CLIENT_LIBRARY"); }

std::string ModuleIn(const std::string& folder) { return folder + "/libSignBenchCom.so"; }

std::string MakeModuleFolder(const std::string& folder) {
  fs::create_directories(folder);
  fs::copy_file(BuiltModule(), ModuleIn(folder), fs::copy_options::overwrite_existing);
  for (const char* name : {"libTarnCsp11_Oxbry.so", "libvelka_brio.so"}) {
    fs::remove(folder + "/" + name);
    fs::create_symlink(SKF_FAKE_PATH, folder + "/" + name);
  }
  std::ofstream(folder + "/keydefault.conf", std::ios::binary) << kKeyDefault;
  return folder;
}

}  // namespace module_test
