#pragma once
// Inside platform/ only: the signal plumbing behind SetConsoleCtrlHandler,
// shared with the service dispatcher.
//
// A signal handler may do almost nothing safely, so the handlers installed
// here only write the signal's number into a pipe; one thread of the process
// reads it and does the real work (calls the console control handlers, or
// hands a termination to the dispatcher) as an ordinary thread.

namespace plat::internal
{

// Catches sig (SIGINT, SIGQUIT, SIGTERM) from now on. False when the pipe or
// its thread cannot be made.
bool CatchSignal(int sig);

// While the dispatcher runs a service, SIGTERM goes to sink (on the signal
// thread) instead of the console control handlers; null gives it back.
using TerminationSink = void (*)();
void SetTerminationSink(TerminationSink sink);

} // namespace plat::internal
