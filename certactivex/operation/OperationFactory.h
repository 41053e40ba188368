// The back-end of each interface type: 1 CSP, 2 SKF, 3 PKCS#11, 4 HS; tests may add a type of their
// own.
#pragma once

#include <functional>
#include <memory>

#include "certactivex/operation/Operation.h"

namespace certactivex {

using OperationMaker = std::function<std::unique_ptr<Operation>(int interfaceType)>;

// Adds or replaces the maker of an interface type; an empty maker removes it.
void SetOperationMaker(int interfaceType, OperationMaker maker);
// True when the interface type has a maker or is one of the four shipped types.
bool IsKnownInterfaceType(int interfaceType);
// The back-end of the type, or null when it has no maker.
std::unique_ptr<Operation> MakeOperation(int interfaceType);

}  // namespace certactivex
