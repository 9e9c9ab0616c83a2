// The one log object of a library or program. Built as its own object so that
// each shared library can compile it in and export it; programs and tests get
// it from the runtime archive.
#include "source/LogFacility.h"

EMWIN_LOG_EXPORT CLogFacility tarvel_log(0, 0, "EMWIN.log", false);
