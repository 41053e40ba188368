// The card operating system's stored state: device record, applications, files, containers, keys.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/token/Bytes.h"
#include "testing/token/KeyPair.h"
#include "testing/token/SymCipher.h"

namespace sim_token {

struct PinState {
  std::string pin;
  uint8_t max_retries = 10;
  uint8_t remaining = 10;
  bool is_default = true;
};

struct FileState {
  std::string name;
  bool hidden = false;
  Bytes data;              // sized at creation, zero-filled
  uint32_t read_rights = 0xFF;
  uint32_t write_rights = 0xFF;
};

// Name of the application and container that hold device-level session keys: always present on
// the token (unless the profile says otherwise) and never listed.
inline const std::string& reserved_name() {
  static const std::string name("\xC8\xC5\xE6\xC7\xE5\xE9\xA5\xC3", 8);
  return name;
}
constexpr uint16_t kReservedContainerId = 0xFF00;

struct ContainerState {
  uint16_t id = 0;
  bool hidden = false;
  std::string name;
  std::shared_ptr<KeyPair> sign_key, exchange_key;
  Bytes sign_cert, exchange_cert;
  std::map<uint16_t, Bytes> ext_info;
};

struct FingerState {
  bool record = false;
  std::set<uint8_t> fingers;
  uint8_t max_tries = 5;
  uint8_t tries_left = 5;
  bool enabled = true;
  int enrolling = -1;      // finger being enrolled, -1 none
  unsigned enroll_step = 0;
  bool verifying = false;
};

struct ApplicationState {
  uint16_t id = 0;
  bool hidden = false;
  std::string name;
  PinState admin, user;
  uint32_t create_file_rights = 0xFF;
  std::array<uint8_t, 4> ext{};
  std::array<uint8_t, 4> file_info{};
  std::vector<FileState> files;
  std::vector<ContainerState> containers;
  uint16_t next_container_id = 1;
  bool admin_ok = false;
  bool user_ok = false;
  std::array<FingerState, 2> fingers;   // by PIN type
};

struct SessionKeyState {
  uint16_t id = 0;
  uint16_t app = 0, cont = 0;
  uint32_t alg = 0;
  Bytes key;
  std::unique_ptr<SymCipher> cipher;   // set by EncryptInit/DecryptInit
  bool mac_active = false;
  Bytes mac_iv;
  bool mac_padding = false;
  Bytes mac_data;
};

struct DigestState {
  bool active = false;
  std::string md;        // OpenSSL digest name
  Bytes prefix;          // the Z value when a signer key was given
  Bytes data;
};

struct AgreementState {
  uint32_t id = 0;
  uint16_t app = 0, cont = 0;
  uint32_t alg = 0;
  Bytes r;                 // the sponsor's temporary private scalar
  Bytes rx, ry;            // and its public point
  Bytes own_id;
};

struct CardState {
  Bytes record = Bytes(288, 0);   // device-information record
  Bytes oem = Bytes(256, 0xFF);
  std::string hw_serial;
  Bytes dev_auth_key;
  uint8_t dev_auth_max = 10;
  uint8_t dev_auth_remaining = 10;
  bool dev_authed = false;
  bool cos_locked = false;
  uint16_t led_mode = 0;
  uint32_t led_value = 0;
  std::optional<Bytes> challenge;          // 8 bytes from the last GenRandom P1 0, used once
  Bytes unblock_challenge;                 // from the last GenRandom P1 1
  std::vector<ApplicationState> applications;
  uint16_t next_app_id = 1;
  std::vector<std::unique_ptr<SessionKeyState>> slots;   // index + 1 is the key ID
  DigestState digest;
  std::shared_ptr<KeyPair> ram_rsa, ram_sm2;              // key pairs in token memory only
  Bytes ram_rsa_private;                                  // the private part of GenExtRSAKeyPair's answer
  unsigned confirm_pending = 0;                           // 6F01 answers left for interactive signing
  std::deque<std::string> finger_script;
  std::vector<AgreementState> agreements;
  uint32_t next_agreement_id = 1;
};

}  // namespace sim_token
