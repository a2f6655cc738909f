#pragma once
// Downloading the setup program the cloud names for an update.
//
// Only an https address is fetched, with the server's certificate verified
// (extra CA certificates may come from config.ini's "cafile"); redirects are
// followed but never from https to http. When the cloud gives a sha256 value
// the body must match it. Nothing is written unless the whole body arrived
// and matched.

#include "engine/AppInfo.h"
#include "support/StringList.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>

namespace velmora {

class EDownloadError : public std::runtime_error {
public:
    explicit EDownloadError(const QString &Message) : std::runtime_error(Message.toStdString()) {}
};

// Received and expected bytes (Total is -1 while unknown).
using TProgressProc = std::function<void(qint64 Received, qint64 Total)>;

class TDownloader {
public:
    // Fills Stream with the body of an HTTP GET of URL; keeps dispatching
    // events while it waits. Throws EDownloadError.
    static void Download(const QString &URL, QByteArray &Stream, const TProgressProc &Progress = {});
};

// Downloads URL into FileName (replaced as a whole, or not touched at all).
// Sha256, when not empty, is the expected hex digest of the body.
bool DownloadToFile(const QString &URL, const QString &FileName, const TProgressProc &Progress = {},
                    const QString &Sha256 = {});

// "setup_<ID>_<SERIES>.exe".
QString UpdateFileName(const TAPPINFO &App);

// How this build takes an update. On Windows the designed flow: download the
// setup program the cloud names and start it. On Linux the program comes from
// a package and is updated with it, so the update menu only reports the
// version the cloud offers; it never downloads or starts a setup program.
enum class TUpdateMode { umDownloadSetup, umSystemPackage };
TUpdateMode UpdateMode();
// Chooses the mode for this process (tests of the Windows flow on Linux).
void SetUpdateMode(TUpdateMode Mode);

// The report of the package mode for the update information Info (may be
// null): the version the cloud offers (its "version", else the name of the
// file its "url" names), the version installed, and that updates come
// through the package.
QString PackageUpdateMessage(const IStringListPtr &Info);

} // namespace velmora
