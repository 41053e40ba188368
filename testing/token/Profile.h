// The text profile that describes a simulated token.
//
// Lines are "key = value"; "#" starts a comment; sections open an application, or a file or a
// container of the application above them:
//
//   label = Velka Sim           serial = VB0001        firmware = 2.5     buffer_size = 1056
//   fingerprint = yes           oem_text = duvudeva    dev_auth_key = 1234567812345678
//   [application APP1]          admin_pin = 12345678   user_pin = 123456  user_retries = 6
//   [file notes]                size = 64              read = 0xFF        content = hex:0102
//   [container c1]              sign = rsa2048         exchange = sm2     sign_cert = yes
//   [container c2]              sign = file:key.pem    sign_cert = file:cert.pem
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/token/Bytes.h"

namespace sim_token {

struct FileProfile {
  std::string name;
  uint32_t size = 0;
  uint32_t read_rights = 0xFF;
  uint32_t write_rights = 0xFF;
  Bytes content;
};

struct ContainerProfile {
  std::string name;
  std::string sign_key;      // "", "rsa1024", "rsa2048", "sm2", or "file:PATH" (PEM or DER private key)
  std::string exchange_key;
  bool sign_cert = false;    // a self-signed certificate over the key
  bool exchange_cert = false;
  std::string sign_cert_file;      // a certificate (PEM or DER) to hold instead
  std::string exchange_cert_file;
};

struct ApplicationProfile {
  std::string name;
  std::string admin_pin = "12345678";
  std::string user_pin = "123456";
  uint8_t admin_retries = 10;
  uint8_t user_retries = 10;
  uint32_t create_file_rights = 0xFF;
  std::vector<FileProfile> files;
  std::vector<ContainerProfile> containers;
};

struct Profile {
  std::string label = "Velka Sim";
  std::string serial = "VB0000000001";
  std::string manufacturer = "Runmoor";
  std::string issuer = "Runmoor";
  std::string hw_serial = "0102030405060708";
  uint16_t version = 0x0100;
  uint8_t firmware_major = 2, firmware_minor = 0;
  uint8_t hardware_major = 1, hardware_minor = 0;
  uint32_t sym_caps = 0x00000407, asym_caps = 0x00030700, hash_caps = 0x00000007, dev_auth_alg = 0x00000401;
  uint32_t total_space = 0x00010000;
  uint16_t buffer_size = 1056;        // record offset 224: maximum data size + 32
  uint16_t caps = 0;                  // record offset 226: 2 marks fingerprint support
  uint16_t caps2 = 0;                 // record offset 228
  std::string oem_text;               // empty: the OEM area stays 0xFF (unset)
  Bytes dev_auth_key = Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
  uint8_t dev_auth_retries = 10;
  unsigned session_slots = 8;
  size_t list_chunk = 1024;           // longest piece of a list or certificate reply
  unsigned confirm_rounds = 0;        // 6F01 answers before an interactive signature is confirmed
  unsigned enroll_steps = 3;          // 6Fx8 answers before an enrolment step completes
  bool reserved_objects = true;       // the unlisted application and containers for device-level session keys
  std::vector<std::string> finger_script;  // outcomes of fingerprint verification steps
  std::vector<ApplicationProfile> applications;

  // Throws std::invalid_argument naming the line on a syntax error or an unknown key.
  static Profile parse(const std::string& text);
  // Relative "file:" paths are taken from the profile's folder.
  static Profile load(const std::string& path);
};

}  // namespace sim_token
