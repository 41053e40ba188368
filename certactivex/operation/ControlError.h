// The control's result codes (its numbering of the key managers' codes).
#pragma once

namespace certactivex {

enum ControlError : int {
  kOk = 0,
  kKeyInitNewErr = 2004,
  kUnknown = 2005,
  kErrorIgnore = 2007,
  kKeyNotFind = 2008,
  kCfgError = 2009,
  kOperationExist = 2010,
  kDllLoadError = 2012,
  kDevStateUpdate = 2015,
  kFindCertNotFind = 2016,
  kDelContainerErr = 2030,
  kEnumCallbackRefused = 2031,
  kNoContainerGroup = 2032,
  kContainerNotNull = 2033,
};

}  // namespace certactivex
