/*
 * Sets up the process once for the fuzz targets: a Qt core application on the offscreen platform,
 * with all logging switched off. It also gives them a scratch folder, made on first use and
 * removed at exit. Last, it keeps the declared operations with one flag each, telling whether some
 * input ran that operation to its end.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

namespace {

void Silent(QtMsgType, const QMessageLogContext &, const QString &) {}

std::unique_ptr<QTemporaryDir> gScratch;
QStringList gOperations;
QList<bool> gCompleted;

} // namespace

void Start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // These are static because QCoreApplication keeps referring to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QCoreApplication(argc, argv);   // lives until the process ends
    // Log lines cost time and say nothing here; failures stop the run anyway.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    qInstallMessageHandler(Silent);
}

QString ScratchDir()
{
    if (!gScratch) {
        const QString shm = QStringLiteral("/dev/shm");
        const QString base = QDir(shm).exists() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
        gScratch = std::make_unique<QTemporaryDir>(base + QStringLiteral("/qmfuzz-XXXXXX"));
        std::atexit([] { gScratch.reset(); });
    }
    return gScratch->path();
}

bool WriteFile(const QString &Path, const QByteArray &Data)
{
    QFile f(Path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Data) == Data.size();
}

void Fail(const char *What, const QString &Detail)
{
    std::fprintf(stderr, "fuzz: %s: %s\n", What, qPrintable(Detail));
    std::abort();
}

void DeclareOperations(const QStringList &Names)
{
    // Only the first call takes effect, so calling this on every input keeps the flags already
    // set.
    if (gOperations.isEmpty()) {
        gOperations = Names;
        gCompleted = QList<bool>(Names.size(), false);
    }
}

void Completed(int Op)
{
    // An index outside the declared list is ignored, for example Op 20 when 15 names were
    // declared.
    if (Op >= 0 && Op < gCompleted.size())
        gCompleted[Op] = true;
}

QStringList OperationsNeverCompleted()
{
    QStringList never;
    for (qsizetype i = 0; i < gOperations.size(); ++i)
        if (!gCompleted.at(i) && !gOperations.at(i).isEmpty())
            never << QStringLiteral("%1 %2").arg(i).arg(gOperations.at(i));
    return never;
}

} // namespace fuzz
