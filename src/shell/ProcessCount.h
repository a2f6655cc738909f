#pragma once

#include <QString>

namespace velmora {

// How many running processes have FileName as their executable: compared,
// ignoring letter case, with the file-name part of each process's executable
// and with its whole path.
int ProcessCount(const QString &FileName);

} // namespace velmora
