// The back-end of a key type reached through a CryptoAPI provider: it starts listening and answers
// the defaults for everything else.
#pragma once

#include "deridodazuv/backend/Operation.h"

namespace deridodazuv {

class CSPOperation : public Operation {
 public:
  ~CSPOperation() override;
  int Release() override;
  int StartListenKey() override;
  int StopListenKey() override;
  int ListenKeyDevEventChange() override;
  int GetDevCount() override;
  int GetAllCertCount() override;
};

}  // namespace deridodazuv
