/*
 * Gives token tests a temporary folder for fake token libraries and builds the device data and
 * subject texts they compare with. A TokenFolder creates its folder on construction and deletes it
 * with its contents on destruction, so it must outlive whatever uses the files. Libraries are
 * named by their DLL name and stored under the matching Linux name.
 */
#include "TokenFolder.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "certificate/object/Certificate.h"
#include "signcom/text/TextUtil.h"

namespace token_test {

TokenFolder::TokenFolder() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/signcom_token_XXXXXX";
  dir_ = std::string(mkdtemp(pattern)) + "/";
}

TokenFolder::~TokenFolder() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do. Links are removed without touching their targets.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TokenFolder::FileOf(const std::string& dllName) const {
  // "abc.dll" becomes "libabc.so"; a name without a dot is kept whole, as substr then runs to the
  // end.
  return dir_ + "lib" + dllName.substr(0, dllName.rfind('.')) + ".so";
}

void TokenFolder::LinkFake(const std::string& dllName) {
  std::filesystem::create_symlink(SKF_FAKE_PATH, FileOf(dllName));
}

void TokenFolder::CopyLibrary(const std::string& library, const std::string& dllName) {
  std::filesystem::copy_file(library, FileOf(dllName));
}

skffake::Device MakeDevice(const std::string& name, const std::string& serial,
                           std::vector<skffake::Container> containers) {
  skffake::Device device;
  device.name = name;
  device.serial = serial;
  skffake::Application application;
  application.name = "APP1";
  application.containers = std::move(containers);
  device.applications.push_back(application);
  return device;
}

std::string ReversedSubject(const std::vector<uint8_t>& der) {
  CCertificate certificate(der.data(), static_cast<DWORD>(der.size()), nullptr);
  LPCWSTR subject = certificate.GetSubject(TRUE);
  // The text is copied while the certificate still exists; a null subject becomes an empty text.
  return signcom::WideToAnsi(subject ? std::u16string(subject) : std::u16string());
}

}  // namespace token_test
