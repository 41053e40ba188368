// The back-end interface of a key type: one kind of token interface behind 19 virtual operations,
// each with a default answer.
#pragma once

#include <string>
#include <vector>

namespace deridodazuv {

// Lets the host program drive different token libraries through one set of virtual calls.
// Initilize stores the key type, library name and directory and loads the library; queries, PIN
// changes and container calls come after it, and Release undoes it. A derived class overrides what
// its token kind can do and inherits the default answer for the rest. The protected fields are
// state shared with the derived classes.
class Operation {
 public:
  Operation() = default;
  virtual ~Operation();
  // The derived back-ends own a library handle and a listener, which two copies would both try to
  // release.
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  virtual int Initilize(const std::string& keyTypeName, const std::string& libraryName, const std::string& directory);
  virtual int Release();
  virtual bool IsInitilized();
  virtual int StartListenKey();
  virtual int StopListenKey();
  virtual int ListenKeyDevEventChange();
  virtual int GetDevCount();
  virtual int GetAllCertCount();
  virtual std::string GetAllCertBase64(const std::string& separator);
  virtual std::u16string GetAllCertGivenInfo(const std::u16string& separator);
  virtual bool ExistCertSerialNumber(const std::u16string& serial);
  virtual int ChangeUsePinByCertSerialNum(const std::u16string& serial, const std::u16string& oldPin,
                                          const std::u16string& newPin, int* retries);
  virtual int FindCertForVerifyPin(const std::u16string& serial, void* unused);
  virtual int GetEmptyContainer();
  virtual int GetEmptyContainerEx(std::vector<std::u16string>& subjects);
  virtual int DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries);
  virtual int DelEmptyContainerEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                                  int* retries);
  virtual int VerifyRootCert(const std::u16string& serial);

  // The host program's folder, "\drivelib\", then the directory field and a backslash when it is set.
  std::u16string GetDriverFolder() const;

  int interfaceType() const { return interfaceType_; }
  void setInterfaceType(int type) { interfaceType_ = type; }
  const std::string& keyTypeName() const { return keyTypeName_; }
  const std::string& libraryName() const { return libraryName_; }
  const std::string& directory() const { return directory_; }

 protected:
  int interfaceType_ = 0;
  std::string keyTypeName_;
  std::string libraryName_;
  std::string directory_;
  // Set by a derived Initilize once the library is ready for calls and cleared by its Release;
  // SM2Operation also hands it to its walker.
  bool loaded_ = false;
};

}  // namespace deridodazuv
