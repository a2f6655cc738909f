#pragma once

#include <QString>

namespace velmora {

// How many running processes have FileName as their executable: compared,
// ignoring letter case, with the file-name part of each process's executable
// and with its whole path. With OwnUserOnly only processes of the user who
// calls count (on Windows: of the caller's log-on session).
int ProcessCount(const QString &FileName, bool OwnUserOnly = false);

// The rule above for one process: FileName against the file-name part of
// Executable and against the whole of it, ignoring letter case.
bool ProcessNameMatches(const QString &FileName, const QString &Executable);

} // namespace velmora
