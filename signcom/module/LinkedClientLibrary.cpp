/*
 * Collects the addresses of the linked client functions in a ClientLibrary table, so its user can
 * call them through pointers without naming the functions itself.
 */
#include "signcom/module/LinkedClientLibrary.h"

#include "clientapi/api/QivoClientAPI.h"

namespace signcom {

ClientLibrary LinkedClientLibrary() {
  ClientLibrary calls;
  // The leading :: takes the function from the global namespace, past the enclosing signcom.
  calls.InitServerConnectEx = &::InitServerConnectEx;
  calls.FinalizeServerConnectEx = &::FinalizeServerConnectEx;
  calls.GetErrorMessageEx = &::GetErrorMessageEx;
  calls.SetConfigConnectServer = &::SetConfigConnectServer;
  calls.SetConfigFilePath = &::SetConfigFilePath;
  calls.SetServerInfoEx = &::SetServerInfoEx;
  calls.ApplyTimeStampGEx = &::ApplyTimeStampGEx;
  calls.VerifyAttachSignGEx = &::VerifyAttachSignGEx;
  calls.VerifyTimeStampGEx = &::VerifyTimeStampGEx;
  calls.GetCertInfoEx = &::GetCertInfoEx;
  calls.SymmDecryptOutKeyFileGEx = &::SymmDecryptOutKeyFileGEx;
  return calls;
}

}  // namespace signcom
