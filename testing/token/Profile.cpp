/*
 * Turns the text of a token profile into a Profile structure, starting from the structure's
 * defaults and overwriting what the text names. Parsing goes line by line: a section header
 * appends a new element and makes it current, and the key lines after it fill the last element of
 * that kind. Small converters check each value's form and range and throw, and the parser adds the
 * line number to the message. Checks on the finished device values follow the last line. Loading
 * from disk parses first and then rebases relative key and certificate paths on the profile's
 * folder.
 */
#include "testing/token/Profile.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace sim_token {

namespace {

// Carriage returns are stripped too, so files with CRLF line ends parse the same. Blank input
// gives an empty string.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

uint32_t number(const std::string& v) {
  size_t used = 0;
  // Base 0 lets the prefix choose: 0x10 is 16, 10 is ten, and a leading zero means octal, so 010
  // is 8. Text without digits throws invalid_argument and a value too large for unsigned long
  // throws out_of_range; parse handles both.
  unsigned long n = std::stoul(v, &used, 0);
  // Comparing used with the length rejects trailing text such as 12abc. The upper limit matters
  // where unsigned long is 64 bits wide.
  if (used != v.size() || n > 0xFFFFFFFFul) throw std::invalid_argument("not a number: " + v);
  return static_cast<uint32_t>(n);
}

uint16_t number16(const std::string& v) {
  uint32_t n = number(v);
  // Checked before the cast, which would otherwise turn 0x10000 into 0 silently.
  if (n > 0xFFFF) throw std::invalid_argument("16-bit value out of range: " + v);
  return static_cast<uint16_t>(n);
}

uint8_t number8(const std::string& v) {
  uint32_t n = number(v);
  if (n > 0xFF) throw std::invalid_argument("8-bit value out of range: " + v);
  return static_cast<uint8_t>(n);
}

// The match is exact and case-sensitive, so Yes is an error rather than false.
bool flag(const std::string& v) {
  if (v == "yes" || v == "true" || v == "1") return true;
  if (v == "no" || v == "false" || v == "0") return false;
  throw std::invalid_argument("not yes/no: " + v);
}

// hex:0102 becomes two bytes, while plain 0102 becomes its four characters.
Bytes bytes_value(const std::string& v) {
  if (v.rfind("hex:", 0) == 0) return from_hex(v.substr(4));
  return Bytes(v.begin(), v.end());
}

// Splits at the first dot and reads both halves as whole numbers: 2.5 gives 2 and 5, 2.10 gives
// minor ten. In 1.2.3 the minor part is 2.3, which number8 refuses.
void version_pair(const std::string& v, uint8_t& major, uint8_t& minor) {
  size_t dot = v.find('.');
  if (dot == std::string::npos) throw std::invalid_argument("version is major.minor: " + v);
  major = number8(v.substr(0, dot));
  minor = number8(v.substr(dot + 1));
}

// Normalises none to the empty string. The file: prefix is kept in the result, because load uses
// it to tell a path from a key type; a bare file: with no path is refused.
std::string key_kind(const std::string& v) {
  if (v == "none" || v.empty()) return "";
  if (v == "rsa1024" || v == "rsa2048" || v == "sm2") return v;
  if (v.rfind("file:", 0) == 0 && v.size() > 5) return v;
  throw std::invalid_argument("key kind is rsa1024, rsa2048, sm2, file:PATH or none: " + v);
}

// "yes", "no", or "file:PATH" (the path goes to the file field).
void cert_source(const std::string& v, bool& self, std::string& file) {
  if (v.rfind("file:", 0) == 0 && v.size() > 5) {
    // Both outputs are set on either path, so when a key is repeated the last line decides and no
    // earlier path or flag survives.
    self = false;
    file = v.substr(5);
    return;
  }
  self = flag(v);
  file.clear();
}

std::string resolve(const std::string& base, const std::string& path) {
  // An empty path stays empty, since it means that no file was given; joining it to the folder
  // would turn it into a path.
  if (base.empty() || path.empty() || path[0] == '/') return path;
  return base + "/" + path;
}

using Setter = std::function<void(Profile&, const std::string&)>;

// Device keys and their setters, built on the first call and shared afterwards. The keys
// fingerprint and caps write the same field, so whichever comes later in the text wins.
const std::map<std::string, Setter>& device_keys() {
  static const std::map<std::string, Setter> keys = {
      {"label", [](Profile& p, const std::string& v) { p.label = v; }},
      {"serial", [](Profile& p, const std::string& v) { p.serial = v; }},
      {"manufacturer", [](Profile& p, const std::string& v) { p.manufacturer = v; }},
      {"issuer", [](Profile& p, const std::string& v) { p.issuer = v; }},
      {"hw_serial", [](Profile& p, const std::string& v) { p.hw_serial = v; }},
      {"version", [](Profile& p, const std::string& v) { p.version = number16(v); }},
      {"firmware", [](Profile& p, const std::string& v) { version_pair(v, p.firmware_major, p.firmware_minor); }},
      {"hardware", [](Profile& p, const std::string& v) { version_pair(v, p.hardware_major, p.hardware_minor); }},
      {"sym_caps", [](Profile& p, const std::string& v) { p.sym_caps = number(v); }},
      {"asym_caps", [](Profile& p, const std::string& v) { p.asym_caps = number(v); }},
      {"hash_caps", [](Profile& p, const std::string& v) { p.hash_caps = number(v); }},
      {"dev_auth_alg", [](Profile& p, const std::string& v) { p.dev_auth_alg = number(v); }},
      {"total_space", [](Profile& p, const std::string& v) { p.total_space = number(v); }},
      {"buffer_size", [](Profile& p, const std::string& v) { p.buffer_size = number16(v); }},
      {"caps", [](Profile& p, const std::string& v) { p.caps = number16(v); }},
      {"caps2", [](Profile& p, const std::string& v) { p.caps2 = number16(v); }},
      {"fingerprint", [](Profile& p, const std::string& v) { p.caps = flag(v) ? 2 : 0; }},
      {"oem_text", [](Profile& p, const std::string& v) { p.oem_text = v; }},
      {"dev_auth_key", [](Profile& p, const std::string& v) { p.dev_auth_key = bytes_value(v); }},
      {"dev_auth_retries", [](Profile& p, const std::string& v) { p.dev_auth_retries = number8(v); }},
      {"session_slots", [](Profile& p, const std::string& v) { p.session_slots = number(v); }},
      {"list_chunk", [](Profile& p, const std::string& v) { p.list_chunk = number(v); }},
      {"confirm_rounds", [](Profile& p, const std::string& v) { p.confirm_rounds = number(v); }},
      {"reserved_objects", [](Profile& p, const std::string& v) { p.reserved_objects = flag(v); }},
      {"enroll_steps", [](Profile& p, const std::string& v) { p.enroll_steps = number(v); }},
      {"finger_script", [](Profile& p, const std::string& v) {
         std::istringstream in(v);
         std::string word;
         // Cleared first so that a repeated key replaces the script instead of extending it. Words
         // are separated by whitespace of any length.
         p.finger_script.clear();
         while (in >> word) p.finger_script.push_back(word);
       }},
  };
  return keys;
}

// The name is no key here, because it comes from the section header. A misspelt key throws instead
// of leaving a default in place unnoticed.
void set_application(ApplicationProfile& a, const std::string& key, const std::string& v) {
  if (key == "admin_pin") a.admin_pin = v;
  else if (key == "user_pin") a.user_pin = v;
  else if (key == "admin_retries") a.admin_retries = number8(v);
  else if (key == "user_retries") a.user_retries = number8(v);
  else if (key == "create_file_rights") a.create_file_rights = number(v);
  else throw std::invalid_argument("unknown application key: " + key);
}

// Size and content are stored independently; they are not compared here.
void set_file(FileProfile& f, const std::string& key, const std::string& v) {
  if (key == "size") f.size = number(v);
  else if (key == "read") f.read_rights = number(v);
  else if (key == "write") f.write_rights = number(v);
  else if (key == "content") f.content = bytes_value(v);
  else throw std::invalid_argument("unknown file key: " + key);
}

// Key kinds are validated as text; no key is generated or read at this stage.
void set_container(ContainerProfile& c, const std::string& key, const std::string& v) {
  if (key == "sign") c.sign_key = key_kind(v);
  else if (key == "exchange") c.exchange_key = key_kind(v);
  else if (key == "sign_cert") cert_source(v, c.sign_cert, c.sign_cert_file);
  else if (key == "exchange_cert") cert_source(v, c.exchange_cert, c.exchange_cert_file);
  else throw std::invalid_argument("unknown container key: " + key);
}

}  // namespace

Profile Profile::parse(const std::string& text) {
  Profile p;
  // Device is the starting section and no header leads back to it, so device keys have to come
  // before the first section.
  enum class Section { Device, Application, File, Container } section = Section::Device;
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  while (std::getline(in, raw)) {
    ++line_no;
    try {
      // A trailing comment needs a space before its sign: in label = a#b the value stays a#b,
      // while size = 64 # note is cut to size = 64.
      size_t hash = raw.find(" #");
      // Catches whole-line comments, including those whose sign is the first character, which the
      // search for a space and a sign misses.
      if (!raw.empty() && trim(raw).rfind("#", 0) == 0) continue;
      std::string line = trim(hash == std::string::npos ? raw : raw.substr(0, hash));
      if (line.empty()) continue;
      if (line.front() == '[') {
        if (line.back() != ']') throw std::invalid_argument("unclosed section");
        // A lone opening bracket has already failed the closing test, so the line has at least two
        // characters and the subtraction cannot wrap.
        std::string inner = trim(line.substr(1, line.size() - 2));
        size_t space = inner.find(' ');
        std::string kind = inner.substr(0, space);
        // Everything after the first space is the name, so names may contain spaces: [file my
        // notes] names the file my notes.
        std::string name = space == std::string::npos ? "" : trim(inner.substr(space + 1));
        if (name.empty()) throw std::invalid_argument("section without a name");
        if (kind == "application") {
          // The element is appended before section changes, which is what makes the back() calls
          // in the switch below valid.
          p.applications.push_back(ApplicationProfile{});
          p.applications.back().name = name;
          section = Section::Application;
        } else if (kind == "file" || kind == "container") {
          // Files and containers attach to the latest application, in whatever order they are
          // mixed beneath it.
          if (p.applications.empty()) throw std::invalid_argument(kind + " outside an application");
          if (kind == "file") {
            p.applications.back().files.push_back(FileProfile{});
            p.applications.back().files.back().name = name;
            section = Section::File;
          } else {
            p.applications.back().containers.push_back(ContainerProfile{});
            p.applications.back().containers.back().name = name;
            section = Section::Container;
          }
        } else {
          throw std::invalid_argument("unknown section " + kind);
        }
        continue;
      }
      // The first equals sign splits the line, so a value may contain more of them. An empty value
      // passes here and is left to the setter: text fields accept it, numbers throw.
      size_t eq = line.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("expected key = value");
      std::string key = trim(line.substr(0, eq));
      std::string value = trim(line.substr(eq + 1));
      // The target is looked up through back() for each line; a stored reference could dangle once
      // a vector grows.
      switch (section) {
        case Section::Device: {
          auto it = device_keys().find(key);
          if (it == device_keys().end()) throw std::invalid_argument("unknown key: " + key);
          it->second(p, value);
          break;
        }
        case Section::Application: set_application(p.applications.back(), key, value); break;
        case Section::File: set_file(p.applications.back().files.back(), key, value); break;
        case Section::Container: set_container(p.applications.back().containers.back(), key, value); break;
      }
    } catch (const std::invalid_argument& e) {
      // The two exception types are siblings, hence two handlers; both leave as invalid_argument,
      // so callers deal with one type.
      throw std::invalid_argument("profile line " + std::to_string(line_no) + ": " + e.what());
    } catch (const std::out_of_range&) {
      throw std::invalid_argument("profile line " + std::to_string(line_no) + ": number out of range");
    }
  }
  // These checks wait for the end because the keys may appear on different lines or not at all;
  // the defaults satisfy them. Their messages carry no line number.
  if (p.dev_auth_key.size() != 16) throw std::invalid_argument("dev_auth_key must be 16 bytes");
  if (p.buffer_size < 64) throw std::invalid_argument("buffer_size must be at least 64");
  if (p.list_chunk == 0) throw std::invalid_argument("list_chunk must not be 0");
  return p;
}

// An empty file is accepted and gives the default profile.
Profile Profile::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot read profile " + path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  Profile p = parse(buffer.str());
  size_t slash = path.rfind('/');
  // conf/a.txt gives the folder conf; a bare file name gives the current directory.
  std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
  for (ApplicationProfile& a : p.applications) {
    for (ContainerProfile& c : a.containers) {
      // Loops over pointers so that both fields are rewritten in place. The prefix is taken off,
      // the path resolved and the prefix put back: file:key.pem in conf/a.txt becomes
      // file:conf/key.pem.
      for (std::string* key : {&c.sign_key, &c.exchange_key})
        if (key->rfind("file:", 0) == 0) *key = "file:" + resolve(base, key->substr(5));
      // Certificate paths were stored without the prefix by cert_source, so they are resolved
      // directly.
      c.sign_cert_file = resolve(base, c.sign_cert_file);
      c.exchange_cert_file = resolve(base, c.exchange_cert_file);
    }
  }
  return p;
}

}  // namespace sim_token
