/*
 * Downloads an update over https only, into memory, trusting the default certificates plus those
 * of an optional 'cafile', checks its SHA-256 when one is given and then writes it to a file. The
 * transfer runs in a local event loop on the calling thread, so quitting that thread ends it early
 * with an error. Also keeps the process-wide update mode, names the setup file and words the
 * message shown when the system's packages carry the update.
 */
#include "engine/Updater.h"

#include "support/BuildConfig.h"

#include "QuillmarkVersion.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QUrl>
#include <atomic>

namespace velmora {

namespace {

#ifdef Q_OS_WIN
// Atomic, so the mode can be set and read from different threads.
std::atomic<TUpdateMode> gUpdateMode{TUpdateMode::umDownloadSetup};
#else
std::atomic<TUpdateMode> gUpdateMode{TUpdateMode::umSystemPackage};
#endif

// A transfer that stalls this long is given up.
constexpr int kTransferTimeoutMs = 60000;

QSslConfiguration TlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::SecureProtocols);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // An empty 'cafile' adds nothing; a named file without any PEM certificate refuses the
    // download instead of falling back to the defaults.
    const QString caFile = BuildConfigValue(QStringLiteral("cafile"));
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty())
            throw EDownloadError(QStringLiteral("Nie można wczytać certyfikatów CA z pliku podanego jako 'cafile'"));
        tls.addCaCertificates(extra);
    }
    return tls;
}

} // namespace

void TDownloader::Download(const QString &URL, QByteArray &Stream, const TProgressProc &Progress)
{
    // StrictMode refuses a malformed address instead of correcting it; only https with a host
    // passes.
    const QUrl url(URL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        throw EDownloadError(QStringLiteral("Aktualizacja: dozwolony jest tylko adres https: ") + URL);

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Redirects are followed, but never from https to http; the final address is checked again
    // after the transfer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(TlsConfiguration());
    // A transfer with no data for kTransferTimeoutMs is aborted, which finishes the reply with an
    // error.
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (Progress)
        QObject::connect(reply, &QNetworkReply::downloadProgress, &loop,
                         [&Progress](qint64 received, qint64 total) { Progress(received, total); });
    // The loop runs only while the reply is pending.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the download is cancelled (its thread told to
    // quit): a body that has not come whole is never used.
    if (!reply->isFinished()) {
        reply->abort();
        reply->deleteLater();
        throw EDownloadError(QStringLiteral("Pobieranie aktualizacji przerwane"));
    }
    // Everything needed is read out before deleteLater, since the reply is not touched afterwards.
    const QByteArray body = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl finalUrl = reply->url();
    reply->deleteLater();
    if (error != QNetworkReply::NoError)
        throw EDownloadError(QStringLiteral("Pobieranie aktualizacji nie powiodło się: ") + errorText);
    if (finalUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        throw EDownloadError(QStringLiteral("Aktualizacja: dozwolony jest tylko adres https: ") +
                             finalUrl.toString());
    // Any other status is refused, a 206 or a 3xx not followed included.
    if (status != 200)
        throw EDownloadError(QStringLiteral("Pobieranie aktualizacji nie powiodło się: HTTP %1").arg(status));
    Stream = body;
}

bool DownloadToFile(const QString &URL, const QString &FileName, const TProgressProc &Progress,
                    const QString &Sha256)
{
    QByteArray buffer;
    TDownloader::Download(URL, buffer, Progress);
    // Compared as lowercase hex; blanks around the given sum are ignored, and an empty sum skips
    // the check.
    const QString expected = Sha256.trimmed().toLower();
    if (!expected.isEmpty() &&
        QString::fromLatin1(QCryptographicHash::hash(buffer, QCryptographicHash::Sha256).toHex()) != expected)
        throw EDownloadError(QStringLiteral("Suma kontrolna pobranej aktualizacji jest niezgodna"));
    // QSaveFile writes to a temporary file and replaces FileName only on commit, so a failed write
    // leaves FileName as it was.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(buffer) != buffer.size() || !file.commit())
        throw EDownloadError(QStringLiteral("Nie można zapisać pliku ") + FileName + QStringLiteral(": ") +
                             file.errorString());
    return true;
}

QString UpdateFileName(const TAPPINFO &App)
{
    // Example: FID 7 and FSERIES 2 give "setup_7_2.exe".
    return QStringLiteral("setup_%1_%2.exe").arg(App.FID).arg(App.FSERIES);
}

TUpdateMode UpdateMode()
{
    return gUpdateMode;
}

void SetUpdateMode(TUpdateMode Mode)
{
    gUpdateMode = Mode;
}

QString PackageUpdateMessage(const IStringListPtr &Info)
{
    // The offered version is "version", else the file name of "url": a url ending in "/q.deb"
    // gives "q.deb".
    QString offered = Info ? Info->Values(QStringLiteral("version")).trimmed() : QString();
    const QString url = Info ? Info->Values(QStringLiteral("url")).trimmed() : QString();
    if (offered.isEmpty() && !url.isEmpty())
        offered = QUrl(url).fileName();
    // Without either, the text says the server named no version; the installed version and the
    // package hint follow in both cases.
    QString text = offered.isEmpty() ? QStringLiteral("Serwer nie podał dostępnej wersji programu.")
                                     : QStringLiteral("Serwer oferuje wersję: ") + offered + QLatin1Char('.');
    text += QStringLiteral("\nZainstalowana wersja: ") + QStringLiteral(QM_VERSION) +
            QStringLiteral(".\nNa tym komputerze program aktualizuje się razem z pakietem quillmark "
                           "(np. apt install --only-upgrade quillmark).");
    return text;
}

} // namespace velmora
