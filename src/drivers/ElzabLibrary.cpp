/*
 * Finds, loads and queries a printer maker's driver library, and holds the helpers the Elzab
 * driver uses with it. MakerLibraryFolder and MakerLibraryFile give the full path, which
 * TMakerLibrary builds again on each Load. Exports are then looked up with Resolve, and Missing
 * raises the error for an absent one. The device name table, the amount conversions and the
 * Windows-1250 text conversions shape the values passed to and read from the library.
 */
#include "drivers/ElzabLibrary.h"
#include "drivers/MakerModule.h"

#include "support/CodePage.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <cmath>
#include <cstring>

namespace velmora {

namespace {

// The lock guards folderOverride; readers take a copy while holding it.
QMutex folderLock;
QString folderOverride;

// Indexed by TElzabDevice; the last entry is the name of NEW_DEVICE.
const char *const kDeviceNames[ElzabDeviceCount] = {
    "FP6A5ST", "FP6A7ST", "OMEGA1", "OMEGA2", "FP6B5ST", "FP6B7ST", "OMEGA F", "MERA",
    "MERA F", "MERA E", "MERA EFV", "MERA FE", "MERA TE", "MERA TEFV", "ZETA", "D10",
    "MERA E2", "MERA E2FV", "MERA FE2", "MERA FE2FV", "S10 2", "S10 2FV", "S10 2F",
    "S10 2FFV", "S10 3", "S10 3FV", "S10 3F", "S10 3FFV", "CUBE ONLINE", "MERA ONLINE",
    "NIEZNANE URZĄDZENIE",
};

} // namespace

QString MakerLibraryFolder()
{
    {
        QMutexLocker lock(&folderLock);
        // An empty override falls through to the program's folder.
        if (!folderOverride.isEmpty())
            return folderOverride;
    }
    return QCoreApplication::applicationDirPath();
}

void SetMakerLibraryFolder(const QString &Folder)
{
    QMutexLocker lock(&folderLock);
    folderOverride = Folder;
}

QString MakerLibraryFile(const QString &BaseName)
{
#if defined(Q_OS_WIN)
    return BaseName + QStringLiteral(".dll");
#else
    return QStringLiteral("lib") + BaseName + QStringLiteral(".so");
#endif
}

TMakerLibrary::TMakerLibrary(const QString &BaseName) : fBaseName(BaseName)
{
    fPath = QDir(MakerLibraryFolder()).filePath(MakerLibraryFile(BaseName));
}

TMakerLibrary::~TMakerLibrary()
{
    Unload();
}

bool TMakerLibrary::Load(const TLogCallback &Log)
{
    auto log = [&](const QString &text) {
        // Nobody listens yet while a driver is being created: keep the line
        // in the debugger output too.
        DebugLog(text);
        if (Log)
            Log(text);
    };
    // The path is built again here, so a folder set after construction still applies.
    fPath = QDir(MakerLibraryFolder()).filePath(MakerLibraryFile(fBaseName));
    log(QStringLiteral("[LOAD LIBRARY] ") + fPath);
    if (!QFileInfo::exists(fPath)) {
        log(fPath + QStringLiteral(" not found"));
        return false;
    }
    // The previous module is released only once the new file is known to exist; a missing file
    // leaves it loaded.
    Unload();
    QString error;
    fModule = module::Load(fPath, error);
    if (!fModule) {
        const QString text = QStringLiteral("Couldn't load ") + fPath;
        log(text);
        // The loader's detail goes only to the debug log; the exception names just the path.
        DebugLog(error);
        throw EFiscalError(text);
    }
    return true;
}

void TMakerLibrary::Unload()
{
    module::Free(fModule);
    fModule = nullptr;
}

QFunctionPointer TMakerLibrary::Resolve(const char *Export)
{
    return module::Export(fModule, Export);
}

void TMakerLibrary::Missing(const char *Export) const
{
    // Tells a library that is not loaded apart from a loaded one that lacks the export.
    if (!fModule)
        throw EFiscalError(QStringLiteral("Biblioteka drukarki %1 nie jest załadowana (funkcja %2)")
                               .arg(fPath, QString::fromLatin1(Export)));
    throw EFiscalError(QStringLiteral("Biblioteka drukarki %1 nie ma funkcji %2")
                           .arg(fPath, QString::fromLatin1(Export)));
}

QString ElzabDeviceName(int Device)
{
    // Any number outside 0..30 shows as NEW_DEVICE.
    if (Device < 0 || Device >= ElzabDeviceCount)
        Device = NEW_DEVICE;
    return QString::fromUtf8(kDeviceNames[Device]);
}

int64_t ToHundredths(double Value)
{
    const QString text = FormatDecimal(2, Value * 100.0);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // The digits before the point are kept, so the fraction is cut rather than rounded.
    return (point < 0 ? text : text.left(point)).toLongLong();
}

int64_t ToThousandths(double Value)
{
    // llround rounds halves away from zero.
    return std::llround(Value * 1000.0);
}

QByteArray ToAnsi(const QString &Text)
{
    return ToWin1250(Text);
}

QString FromAnsiBuffer(const char *Buffer, int Size)
{
    // The length stops at the first zero byte or at Size, so an unterminated buffer is not read
    // past its end.
    const size_t length = strnlen(Buffer, size_t(Size));
    return FromWin1250(QByteArray(Buffer, qsizetype(length)));
}

} // namespace velmora
