/*
 * Runs a token through a fixed series of commands and aborts when a successful call reports more
 * output than its area holds. RunDeviceScenario connects through the device calls, then hands the
 * reader's transport to RunTokenScenario, which opens one application and passes its id to
 * UseContainer for two container names. Failing to connect, or to open the application or
 * container, ends the steps that depend on it. Most other failures are ignored, so later commands
 * still run.
 */
#include "token/token_scenario.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/fuzz_check.h"
#include "platform/types.h"
#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/commands/cmd_ecc.h"
#include "skf/commands/cmd_rsa.h"
#include "skf/commands/cmd_session_key.h"
#include "skf/device/device_exports.h"
#include "skf/device/sc_dev.h"
#include "skf/objects/token_dev_info.h"

namespace fuzz {
namespace {

// An output area of exactly its stated size, so that a write past it is caught.
struct Area {
  // A size of 0 still allocates one byte, so data() gives a real pointer while length stays 0.
  explicit Area(ULONG size) : bytes(size ? size : 1), length(size) {}
  BYTE* data() { return bytes.data(); }
  std::vector<BYTE> bytes;
  ULONG length;
};

// The area comes by reference, so its length is read after the command in the same argument list
// has updated it. The capacity is passed separately because that update overwrites the starting
// length.
void CheckInOut(int32_t rc, const Area& area, ULONG capacity) {
  if (rc == 0) FUZZ_CHECK(area.length <= capacity);
}

// Bytes 0x12 0x34 give 0x1234.
ULONG Be16(const BYTE* p) { return static_cast<ULONG>(p[0] << 8 | p[1]); }

// Sign and decrypt with the container's keys (RSA or SM2 by the container's type).
void UseContainer(skf::device_base* dev, ULONG app, const char* name) {
  ULONG cont = 0, type = 0, signBits = 0, exchangeBits = 0, signCert = 0, exchangeCert = 0;
  if (skf::cmd_OpenContainer(dev, app, name, &cont) != 0) return;
  // The result is ignored: if the call leaves type at 0, the SM2 branch below runs.
  skf::cmd_GetContainerInfo(dev, app, name, &type, &signBits, &exchangeBits, &signCert, &exchangeCert);

  // Each pass builds a new area, so a length shortened by the first export does not limit the
  // second.
  for (ULONG skip : {0u, 1u}) {
    Area cert(2048);
    CheckInOut(skf::cmd_ExportCertificate(dev, app, cont, 1, skip, cert.data(), &cert.length), cert, 2048);
  }
  Area pub(300);
  CheckInOut(skf::cmd_ExportPublicKey(dev, app, cont, 1, pub.data(), &pub.length), pub, 300);

  const BYTE digest[32] = {1, 2, 3};
  const BYTE cipher[128] = {4, 5, 6};
  // Type 1 means RSA; every other value a reply may carry takes the SM2 branch.
  if (type == 1) {
    Area sig(128);
    CheckInOut(skf::cmd_RSASignData(dev, app, cont, 0, 0x80, digest, 20, sig.data(), &sig.length), sig, 128);
    Area plain(128);
    CheckInOut(skf::cmd_RSADecrypt(dev, app, cont, 1, cipher, sizeof cipher, plain.data(), &plain.length), plain,
               128);
  } else {
    Area sig(64);
    CheckInOut(skf::cmd_ECCSignData(dev, app, cont, 0, nullptr, 0, digest, sizeof digest, sig.data(), &sig.length),
               sig, 64);
    Area plain(32);
    CheckInOut(skf::cmd_ECCPriDecrypt(dev, app, cont, 1, cipher, 113, plain.data(), &plain.length), plain, 32);
  }
}

}  // namespace

void RunTokenScenario(skf::device_base* dev) {
  BYTE record[skf::kDevInfoSize];
  // The record is uninitialised until the command succeeds, so it is converted only then.
  if (skf::cmd_GetDevInfo(dev, record, sizeof record) == 0) {
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    skf::token_record_to_devinfo(record, &info);
  }

  Area apps(256);
  CheckInOut(skf::cmd_EnumApplication(dev, apps.data(), &apps.length), apps, 256);
  BYTE opened[skf::kOpenApplicationReplySize] = {};
  if (skf::cmd_OpenApplication(dev, "DEFAULT_APP", opened, sizeof opened) != 0) return;
  // The application id is the big-endian pair at bytes 8 and 9 of the open reply; later commands
  // need it.
  const ULONG app = Be16(opened + 8);

  ULONG maxRetries = 0, remaining = 0, defaultPin = 0;
  skf::cmd_GetPinInfo(dev, 1, app, &maxRetries, &remaining, &defaultPin);
  BYTE challenge[16] = {};
  // The PIN is verified only with a challenge the token gave; the last 8 of the 16 bytes stay
  // zero.
  if (skf::cmd_GenRandom(dev, challenge, 8) == 0) skf::cmd_VerifyPin(dev, challenge, 1, app, "123456");

  Area files(256);
  CheckInOut(skf::cmd_EnumFiles(dev, app, files.data(), &files.length), files, 256);
  ULONG size = 0, readRights = 0, writeRights = 0;
  skf::cmd_GetFileInfo(dev, app, "app.ini", &size, &readRights, &writeRights);
  Area content(64);
  CheckInOut(skf::cmd_ReadFile(dev, app, 0, 64, "app.ini", content.data(), &content.length), content, 64);

  Area conts(256);
  CheckInOut(skf::cmd_EnumContainers(dev, app, conts.data(), &conts.length), conts, 256);
  // The replies decide the key type, not the name, so either call can reach either branch.
  UseContainer(dev, app, "rsa_cont");
  UseContainer(dev, app, "sm2_cont");
}

void RunDeviceScenario(const char* reader) {
  char names[256];
  uint32_t size = sizeof names;
  if (skf::enum_dev(TRUE, names, &size) == 0) FUZZ_CHECK(size <= sizeof names);
  DEVHANDLE dev = nullptr;
  if (skf::connect_dev(reader, &dev) != 0 || dev == nullptr) return;
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  skf::get_dev_info(dev, &info);
  // Label and serial: at most 32 bytes each, the zero only when shorter.
  std::unique_ptr<char[]> first(new char[32]), second(new char[32]);
  skf::get_short_dev_info(dev, first.get(), second.get());
  BYTE random[8];
  skf::gen_random(dev, random, sizeof random);
  // Without a transport for the reader the commands are skipped, but the device is still
  // disconnected.
  if (skf::device_base* transport = skf::sc_dev_find(reader)) RunTokenScenario(transport);
  skf::disconnect_dev(dev);
}

}  // namespace fuzz
