// The built-in software provider. Persisted containers are files of PKCS #8 keys, mode 0600, under
// the configuration root; the name of the file is the hex of the container name.
#include "software_key_provider.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "crypt_internal.h"

namespace platform_crypt {

namespace {

// Keeps containers in two maps under one mutex: containers_ owns those that are backed by files,
// while volatile_ holds weak references to containers kept alive elsewhere. Open looks in the
// volatile map, then in memory, then on disk through Load; Save writes a whole container to its
// file, and Persist moves a volatile one into the owned map first. Load and FindVolatile expect
// the mutex to be held already, whereas Save takes it itself and must be called without it.
// MakeFolders creates each missing level of the path in turn.
bool MakeFolders(const std::string& path) {
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Writes the value in the machine's own byte order, which GetDword reads back the same way.
void PutDword(Bytes& out, DWORD value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof(value));
}

bool GetDword(const Bytes& in, size_t* pos, DWORD* value) {
  if (*pos + 4 > in.size()) return false;
  std::memcpy(value, in.data() + *pos, 4);
  *pos += 4;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The container name of a key file name; false for a name that is not hex of UTF-8 (not ours).
bool FromHexName(const std::string& hex, std::u16string* name) {
  // Each byte takes two digits, so an odd count cannot come from FileFor.
  if (hex.empty() || hex.size() % 2) return false;
  std::string utf8;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    utf8.push_back(static_cast<char>(high * 16 + low));
  }
  *name = Utf8ToUtf16(utf8);
  return !name->empty();
}

}  // namespace

std::string SoftwareKeyProvider::Folder() const { return ConfigRoot() + "/crypt/keys/CurrentUser"; }

std::string SoftwareKeyProvider::FileFor(const std::u16string& container) const {
  std::string utf8 = Utf16ToUtf8(container);
  // Hex keeps slashes and other special characters out of the path: "ab" is stored as 6162.key.
  return Folder() + "/" + HexUpper(reinterpret_cast<const BYTE*>(utf8.data()), utf8.size()) + ".key";
}

bool SoftwareKeyProvider::Load(const std::u16string& container, std::shared_ptr<KeyContainer>* out) {
  std::ifstream in(FileFor(container), std::ios::binary);
  if (!in) return false;
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto made = std::make_shared<KeyContainer>(container);
  size_t pos = 0;
  DWORD keySlot = 0, exportable = 0, length = 0;
  // A record is slot, exportable flag and key length, four bytes each, then the key, so a
  // 1200-byte key takes 1212 bytes. A record cut short ends the loop, and the keys before it are
  // kept.
  while (GetDword(data, &pos, &keySlot) && GetDword(data, &pos, &exportable) && GetDword(data, &pos, &length)) {
    // Subtracting from the size avoids the overflow that adding length to pos could cause.
    if (length > data.size() - pos) break;
    const unsigned char* p = data.data() + pos;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(length));
    EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(info);
    if (key) made->SetKey(keySlot, key, exportable != 0);
    // SetKey took its own reference, so this one is released.
    EVP_PKEY_free(key);
    pos += length;
  }
  containers_[container] = made;
  *out = made;
  return true;
}

DWORD SoftwareKeyProvider::Open(const std::u16string& container, bool create, std::shared_ptr<KeyContainer>* out) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A live volatile container hides a stored one of the same name.
    if (auto held = FindVolatile(container)) {
      if (create) return NTE_EXISTS;
      *out = held;
      return 0;
    }
    auto it = containers_.find(container);
    // A file is read on first use and then served from memory. It is also looked for when
    // creating, so that an existing name is noticed.
    if (it == containers_.end() && Load(container, out)) it = containers_.find(container);
    if (it != containers_.end()) {
      if (create) return NTE_EXISTS;
      *out = it->second;
      return 0;
    }
    if (!create) return NTE_BAD_KEYSET;
    auto made = std::make_shared<KeyContainer>(container);
    containers_[container] = made;
    *out = made;
  }
  // The lock has been released by now, because Save takes the same non-recursive mutex. A new
  // container has no keys yet, so this leaves an empty file that reserves the name.
  return Save(*out);
}

DWORD SoftwareKeyProvider::Remove(const std::u16string& container) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool inMemory = containers_.erase(container) != 0;
  // The erase stands on the left of the || so that it runs even when the first map already had the
  // name.
  inMemory = volatile_.erase(container) != 0 || inMemory;
  bool onDisk = ::unlink(FileFor(container).c_str()) == 0;
  return inMemory || onDisk ? 0 : NTE_BAD_KEYSET;
}

std::vector<std::u16string> SoftwareKeyProvider::List() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A container may be both in memory and on disk; the set lists it once and in sorted order.
  std::set<std::u16string> names;
  for (const auto& entry : containers_) names.insert(entry.first);
  for (auto it = volatile_.begin(); it != volatile_.end();) {
    // Containers that nobody holds any more are dropped from the map during the walk.
    if (it->second.expired()) {
      it = volatile_.erase(it);
    } else {
      names.insert(it->first);
      ++it;
    }
  }
  if (DIR* dir = ::opendir(Folder().c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      std::u16string container;
      // The suffix test also passes over temporary files, which end in .key.tmp.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0 &&
          FromHexName(name.substr(0, name.size() - 4), &container)) {
        names.insert(container);
      }
    }
    ::closedir(dir);
  }
  return std::vector<std::u16string>(names.begin(), names.end());
}

DWORD SoftwareKeyProvider::Save(const std::shared_ptr<KeyContainer>& container) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Volatile containers are never written; success is reported without touching the disk.
  if (FindVolatile(container->Name())) return 0;
  Bytes data;
  for (DWORD keySlot : container->KeySpecs()) {
    bool exportable = false;
    EVP_PKEY* key = container->GetKey(keySlot, &exportable);
    PKCS8_PRIV_KEY_INFO* info = key ? EVP_PKEY2PKCS8(key) : nullptr;
    unsigned char* der = nullptr;
    Bytes encoded = info ? I2dBytes(i2d_PKCS8_PRIV_KEY_INFO(info, &der), &der) : Bytes();
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    // A slot whose key cannot be encoded is left out of the file.
    if (encoded.empty()) continue;
    PutDword(data, keySlot);
    PutDword(data, exportable ? 1 : 0);
    PutDword(data, static_cast<DWORD>(encoded.size()));
    data.insert(data.end(), encoded.begin(), encoded.end());
    // The buffers hold unencrypted private keys, so they are wiped after use, here and after the
    // write.
    OPENSSL_cleanse(encoded.data(), encoded.size());
  }
  if (!MakeFolders(Folder())) return NTE_FAIL;
  std::string path = FileFor(container->Name());
  // Writing beside the target and renaming replaces the file in one step, so a failed write leaves
  // the previous keys intact.
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return NTE_FAIL;
  ::fchmod(fd, 0600);
  bool ok = data.empty() || ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  OPENSSL_cleanse(data.data(), data.size());
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return NTE_FAIL;
  }
  return 0;
}

void SoftwareKeyProvider::AddVolatileContainer(const std::shared_ptr<KeyContainer>& container) {
  std::lock_guard<std::mutex> lock(mutex_);
  volatile_[container->Name()] = container;
}

std::shared_ptr<KeyContainer> SoftwareKeyProvider::HeldVolatile(const std::u16string& container) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindVolatile(container);
}

DWORD SoftwareKeyProvider::Persist(const std::shared_ptr<KeyContainer>& container) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Acts only if this very container is the one held under its name; for another or an already
    // persisted one there is nothing to do.
    if (FindVolatile(container->Name()) != container) return 0;
    // This has to come before Save, which would otherwise still find the container volatile and
    // write nothing.
    volatile_.erase(container->Name());
    containers_[container->Name()] = container;
  }
  return Save(container);
}

std::shared_ptr<KeyContainer> SoftwareKeyProvider::FindVolatile(const std::u16string& container) {
  auto it = volatile_.find(container);
  if (it == volatile_.end()) return nullptr;
  auto held = it->second.lock();
  // The last owner is gone, so the entry is removed and its name becomes free again.
  if (!held) volatile_.erase(it);
  return held;
}

}  // namespace platform_crypt
