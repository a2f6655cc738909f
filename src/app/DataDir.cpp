/*
 * Chooses the folder the program writes into. That is the program folder when it is writable and
 * is not the installed location; on Windows it is the program folder in every case. Elsewhere it
 * is a folder under the user's generic data location, created on demand and given links back to
 * the program's info files. Any failure on the way falls back to the program folder.
 */
#include "app/DataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace velmora {

QString ProgramDataDir(const QString &ProgramDir, const QString &InstalledDir)
{
    const QFileInfo program(ProgramDir);
    const bool installed = !InstalledDir.isEmpty() && program.canonicalFilePath() == QFileInfo(InstalledDir).canonicalFilePath();
    if (!installed && program.isWritable())
        return ProgramDir;
#ifdef Q_OS_WIN
    return ProgramDir;
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return ProgramDir;
    const QString data = QDir(base).filePath(QStringLiteral("quillmark"));
    if (!QDir().mkpath(data))
        return ProgramDir;
    // The application info belongs to the installation: linked, so that an
    // upgraded package's file is the one read.
    for (const char *name : {"main.xml", "main.mtl"}) {
        const QString source = QDir(ProgramDir).filePath(QString::fromLatin1(name));
        const QString link = QDir(data).filePath(QString::fromLatin1(name));
        // isSymLink is checked as well as exists() because exists() follows a link and reports a
        // dangling one as missing; any existing link, dangling or not, is left alone.
        if (QFileInfo::exists(source) && !QFileInfo(link).isSymLink() && !QFileInfo::exists(link))
            QFile::link(source, link);
    }
    return data;
#endif
}

} // namespace velmora
