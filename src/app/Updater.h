#pragma once
// Downloading the setup program the cloud names for an update.
//
// Only an https address is fetched, with the server's certificate verified
// (extra CA certificates may come from config.ini's "cafile"); redirects are
// followed but never from https to http. When the cloud gives a sha256 value
// the body must match it. Nothing is written unless the whole body arrived
// and matched.

#include "app/AppInfo.h"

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

} // namespace velmora
