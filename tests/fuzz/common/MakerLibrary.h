// The Elzab and Farex drivers read what the printer makers' libraries hand
// back. Our stand-in libraries answer from "<name>.ini" beside them (device
// name, rates, version, cash, injected failure codes, cut or over-long
// replies), so a fuzz input written as that file reaches the driver through
// the real library calls. The library is copied once into a folder of its own.
#pragma once

#include "FuzzSupport.h"

#include "drivers/ElzabLibrary.h"
#include "fiscal/FiscalPrinter.h"

#include <QDir>
#include <QFile>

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
// operation Op of RunCommonOperation and disconnects.
template <class Driver>
void RunOnMakerLibrary(const QString &BaseName, const QByteArray &Input, int Op,
                       void (*Run)(velmora::TvlFiscalPrinter &, int))
{
    const QString dir = MakerLibraryFolder(BaseName);
    if (!WriteFile(dir + QLatin1Char('/') + BaseName + QStringLiteral(".ini"), MakerConfiguration(Input)))
        Fail("scratch file", dir);
    Driver printer;
    printer.SetPort(QStringLiteral("COM3"));
    try {
        if (printer.Connect())
            Run(printer, Op);
    } catch (const std::exception &) {
        // The printer's refusal, with its message: as it should be.
    }
    try {
        printer.Disconnect();
    } catch (const std::exception &) {
    }
}

} // namespace fuzz
