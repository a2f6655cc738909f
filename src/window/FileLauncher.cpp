#include "window/FileLauncher.h"

#include <QDesktopServices>
#include <QUrl>

namespace velmora {

void TFileLauncher::Open(const QString &FilePath)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(FilePath));   // the outcome is not looked at
}

} // namespace velmora
