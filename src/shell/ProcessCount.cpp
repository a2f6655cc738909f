/*
 * Decides, ignoring case, whether one process's executable matches a wanted name, either by its
 * file-name part or by its whole path.
 */
#include "ProcessCount.h"

#include <QFileInfo>

namespace velmora {

bool ProcessNameMatches(const QString &FileName, const QString &Executable)
{
    // An unreadable executable never matches, not even an empty FileName.
    if (Executable.isEmpty())
        return false;
    return QFileInfo(Executable).fileName().compare(FileName, Qt::CaseInsensitive) == 0
        || Executable.compare(FileName, Qt::CaseInsensitive) == 0;
}

} // namespace velmora
