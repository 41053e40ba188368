// An exit host for the signing module: threads create its object and ask GetIDsOfNames while the
// process exits.
#include "testing/exithost/ComObjectScenario.h"

int main(int argc, char** argv) {
  return testexit::HostMain(argc, argv, {testexit::ComObjectScenario(SIGNCOM_MODULE_PATH, "SignCom", "getVersion")});
}
