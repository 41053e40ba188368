// An exit host for the certificate control: threads create its object and ask GetIDsOfNames while the
// process exits.
#include "testing/exithost/ComObjectScenario.h"

int main(int argc, char** argv) {
  return testexit::HostMain(
      argc, argv, {testexit::ComObjectScenario(CERTACTIVEX_MODULE_PATH, "QivoCertActiveX.DapoCertInfo", "GetProviders")});
}
