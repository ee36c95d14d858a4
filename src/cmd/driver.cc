#include "cmd/driver.h"

namespace tovarix {

driverFn driverHook;

int runDriver(Writer&, Writer&, const cliOpts&, const loadedList&, const runOpts&) { return 0; }

}  // namespace tovarix
