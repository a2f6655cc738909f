#pragma once
// "Quillmark --service": the window-less service is its own program,
// qmservice beside Quillmark, so that it never loads a widget or GUI library.
// Called first thing in main(), before any Qt object exists.

namespace velmora {

// The file name of the service program.
inline constexpr char kServiceProgram[] = "qmservice";

// Runs qmservice (found beside this program) in place of this process with
// the same arguments; returns only when it could not (with an exit code, the
// reason on standard error).
int StartServiceProgram(int argc, char **argv);

} // namespace velmora
