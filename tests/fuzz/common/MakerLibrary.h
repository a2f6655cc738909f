// The Elzab and Farex drivers read what the printer makers' libraries hand
// back. Our stand-in libraries answer from "<name>.ini" beside them (device
// name, rates, version, cash, injected failure codes, cut or over-long
// replies), so a fuzz input written as that file reaches the driver through
// the real library calls. The library is copied once into a folder of its own.
#pragma once

#include "DriverOperations.h"
#include "FuzzSupport.h"

#include "drivers/ElzabLibrary.h"
#include "fiscal/FiscalPrinter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace fuzz {

inline QString MakerLibraryFolder(const QString &BaseName)
{
    static const QString dir = [&] {
        const QString d = ScratchDir() + QStringLiteral("/maker");
        QDir().mkpath(d);
        const QString file = velmora::MakerLibraryFile(BaseName);
        if (!QFile::copy(QDir(QStringLiteral(QM_STANDIN_DIR)).filePath(file), QDir(d).filePath(file)))
            Fail("stand-in library not found", QStringLiteral(QM_STANDIN_DIR "/") + file);
        velmora::SetMakerLibraryFolder(d);
        return d;
    }();
    return dir;
}

// The configuration lines of the input, without those that name files
// (journal, state): the library would write them wherever they point.
inline QByteArray MakerConfiguration(const QByteArray &Input)
{
    QByteArray out;
    for (const QByteArray &line : Input.split('\n')) {
        const QByteArray key = line.left(line.indexOf('=')).trimmed().toLower();
        if (key == "journal" || key == "state")
            continue;
        out += line + '\n';
    }
    return out;
}

// Connects Driver through the library configured by Input, runs the
// operation Op of RunCommonOperation and disconnects. True when the
// operation ran to its end.
template <class Driver>
bool RunOnMakerLibrary(const QString &BaseName, const QByteArray &Input, int Op,
                       void (*Run)(velmora::TvlFiscalPrinter &, int), QString *Error = nullptr)
{
    const QString dir = MakerLibraryFolder(BaseName);
    if (!WriteFile(dir + QLatin1Char('/') + BaseName + QStringLiteral(".ini"), MakerConfiguration(Input)))
        Fail("scratch file", dir);
    Driver printer;
    printer.SetPort(QStringLiteral("COM3"));
    bool completed = false;
    try {
        if (printer.Connect()) {
            Run(printer, Op);
            completed = true;
        } else if (Error) {
            *Error = QStringLiteral("no connection");
        }
    } catch (const std::exception &e) {
        // The printer's refusal, with its message: as it should be.
        if (Error)
            *Error = QString::fromUtf8(e.what());
    }
    try {
        printer.Disconnect();
    } catch (const std::exception &) {
    }
    return completed;
}

// Seeds for a maker-library target: for each operation of Names (an empty
// name: refused by design, no seed), the input that runs it against the
// stand-in's default printer, kept when the operation runs to its end.
// Returns 1 when one does not.
template <class Driver>
int RecordMakerLibrarySeeds(const QString &BaseName, const QString &Dir, const QStringList &Names)
{
    QDir().mkpath(Dir);
    int failed = 0;
    for (int op = 0; op < kCommonOperations; ++op) {
        if (Names.value(op).isEmpty())
            continue;
        const QByteArray configuration;
        const QByteArray seed(1, char(op));
        const QString name = QStringLiteral("%1 %2").arg(op).arg(Names.value(op));
        QString error;
        if (!RunOnMakerLibrary<Driver>(BaseName, configuration, op, RunCommonOperation, &error)) {
            std::fprintf(stderr, "%-32s failed on the stand-in: %s\n", qPrintable(name), qPrintable(error));
            ++failed;
            continue;
        }
        const QString file = QDir(Dir).filePath(
            QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex()));
        if (!WriteFile(file, seed))
            Fail("seed", file);
        std::fprintf(stderr, "%-32s -> %s\n", qPrintable(name), qPrintable(QDir(Dir).relativeFilePath(file)));
    }
    return failed ? 1 : 0;
}

inline QStringList CommonOperationNames()
{
    QStringList names;
    for (const char *op : kCommonOperationNames)
        names << QString::fromLatin1(op);
    return names;
}

} // namespace fuzz
