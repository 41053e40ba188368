/*
 * Supplies the default answers that a back-end inherits for what it does not override. Queries
 * return 0, false or empty values, while actions a caller would rely on return ERR_UNKNOWN, so
 * that an unsupported request is not taken for done.
 */
#include "deridodazuv/backend/Operation.h"

#include "deridodazuv/base/DriverFolder.h"
#include "deridodazuv/errors/ErrorCode.h"

namespace deridodazuv {

Operation::~Operation() = default;

// Reports success without touching loaded_. A back-end whose IsInitilized should become true has
// to set it itself, as HTOperation does.
int Operation::Initilize(const std::string&, const std::string&, const std::string&) { return 0; }
int Operation::Release() { return 0; }
bool Operation::IsInitilized() { return loaded_; }
// Starting fails by default while stopping succeeds, so a caller may stop without having started.
int Operation::StartListenKey() { return ERR_UNKNOWN; }
int Operation::StopListenKey() { return 0; }
int Operation::ListenKeyDevEventChange() { return 0; }
int Operation::GetDevCount() { return 0; }
int Operation::GetAllCertCount() { return 0; }
std::string Operation::GetAllCertBase64(const std::string&) { return std::string(); }
std::u16string Operation::GetAllCertGivenInfo(const std::u16string&) { return std::u16string(); }
bool Operation::ExistCertSerialNumber(const std::u16string&) { return false; }

int Operation::ChangeUsePinByCertSerialNum(const std::u16string&, const std::u16string&, const std::u16string&,
                                           int*) {
  return ERR_UNKNOWN;
}

int Operation::FindCertForVerifyPin(const std::u16string&, void*) { return ERR_UNKNOWN; }
int Operation::GetEmptyContainer() { return 0; }
int Operation::GetEmptyContainerEx(std::vector<std::u16string>&) { return 0; }
// The out parameters stay unwritten here, so callers must not read them after ERR_UNKNOWN.
int Operation::DelEmptyContainer(const std::u16string&, int*, int*) { return ERR_UNKNOWN; }
int Operation::DelEmptyContainerEx(const std::u16string&, const std::u16string&, int*, int*) { return ERR_UNKNOWN; }
int Operation::VerifyRootCert(const std::u16string&) { return ERR_UNKNOWN; }

// Worked out from directory_ on each call, so an override of Initilize must store the directory
// before it asks for the folder.
std::u16string Operation::GetDriverFolder() const { return DriverFolder(directory_); }

}  // namespace deridodazuv
