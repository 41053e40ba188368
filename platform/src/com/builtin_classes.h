// Classes the platform itself provides (found before the registry is asked): the category manager
// and the system classes of other platform groups.
#pragma once

#include "platform/com_base.h"

namespace platform {
namespace com {

// True when clsid is a built-in class; *hr is then the result of handing out its class object.
bool BuiltinClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv, HRESULT* hr);

}  // namespace com
}  // namespace platform
