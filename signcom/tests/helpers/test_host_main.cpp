// Test host: runs one command from the folder it was copied to.
//   log <text>...       one WriteToLog line per argument; prints each result
//   config              ConfigKeyInfoMgr::Init; prints its result and what the lookups give
//   random <n>          the data of the toolkit wrapper's RandomNumber(n)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug.h"
#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/http/HttpSettings.h"
#include "signcom/log/DailyLog.h"
#include "signcom/reply/ResultReply.h"
#include "signcom/toolkit/PexoWrap.h"

namespace {

int RunLog(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) std::printf("%d\n", signcom::WriteToLog("%s", argv[i]));
  for (const platform::EventLogRecord& record : platform::EventLog()) {
    std::printf("event:%s", record.source.c_str());
    for (const std::string& text : record.strings) std::printf("|%s", text.c_str());
    std::printf("\n");
  }
  return 0;
}

int RunConfig() {
  signcom::ConfigKeyInfoMgr config;
  std::printf("init:%d\n", config.Init() ? 1 : 0);
  std::printf("skf:%d\n", config.IsKnownSkfDll("velka_brio.dll") ? 1 : 0);
  std::printf("digest:%s\n", config.GetDigestAlg().c_str());
  signcom::SealServiceKeys keys = signcom::CurrentSealServiceKeys();
  std::printf("seal:%s|%s|%s|%s\n", keys.aesKey.c_str(), keys.aesIv.c_str(), keys.requestKey.c_str(),
              keys.serialNum.c_str());
  signcom::HttpSettings http = signcom::CurrentHttpSettings();
  std::printf("http:%s|%d|%ld\n", http.caPath.c_str(), http.verifyServerCert ? 1 : 0, http.transferTimeoutSeconds);
  return 0;
}

int RunRandom(const char* number) {
  std::string reply = signcom::ToolkitSingleton()->RandomNumber(std::atoi(number));
  size_t data = reply.find("\"data\" : \"");
  if (data == std::string::npos) return 1;
  data += 10;
  std::printf("%s\n", reply.substr(data, reply.find('"', data) - data).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "log") == 0) return RunLog(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "config") == 0) return RunConfig();
  if (argc == 3 && std::strcmp(argv[1], "random") == 0) return RunRandom(argv[2]);
  std::fprintf(stderr, "usage: signcom_test_host log <text>... | config | random <n>\n");
  return 2;
}
