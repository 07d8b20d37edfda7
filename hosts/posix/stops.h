// The process's side of the POSIX host: its standard handles, the stop signals, and the
// temporary files still pending, which whatever ends the process removes.
#pragma once

#include "hosts/listing/pending_files.h"

namespace core {

// Makes sure the standard handles are open: a closed standard output would otherwise be handed
// out again to a file being written.
void OpenStandardHandles();
// SIGPIPE ignored (a closed pipe is a failed write); SIGINT, SIGTERM and SIGHUP ask for the
// break stop, and a second one ends the process at once, its pending temporary files removed.
void InstallStopHandlers();
// Whether a stop signal came.
bool StopRequested();
// The temporary files still pending, which the signal handler may only unlink.
PendingFiles<char>& PendingTemps();
void RemovePendingTemps();

}  // namespace core
