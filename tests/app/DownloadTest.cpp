// The update download against a real HTTPS server on loopback.
#include "HttpsServer.h"

#include "engine/Updater.h"
#include "support/BuildConfig.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace velmora;

namespace {

// Each test gets a fresh HTTPS server on loopback that serves Body at /setup.exe. It also gets a
// config.ini naming the server's CA file, so that the updater accepts the server. TearDown clears
// the config path, so later tests read no leftover file.
class DownloadTest : public ::testing::Test {
protected:
    HttpsServer Server;
    QTemporaryDir Dir;
    QByteArray Body = QByteArray("MZ setup program ") + QByteArray(70000, 'x');

    void SetUp() override
    {
        ASSERT_TRUE(Server.Start()) << Server.ErrorText().toStdString();
        Server.Answers["/setup.exe"] = HttpAnswer{200, Body, {}};
        UseCa(Server.CaFile());
    }
    void TearDown() override { SetBuildConfigPath(QString()); }

    // Rewrites config.ini from scratch each time. An empty CaFile leaves the file empty, with no
    // cafile line.
    void UseCa(const QString &CaFile)
    {
        const QString path = Dir.filePath("config.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (!CaFile.isEmpty())
            f.write(("cafile=" + CaFile + "\n").toUtf8());
        f.close();
        SetBuildConfigPath(path);
    }

    QString Sha256(const QByteArray &Data) const
    {
        return QString::fromLatin1(QCryptographicHash::hash(Data, QCryptographicHash::Sha256).toHex());
    }

    // The error text of a download, or "" when it succeeded.
    QString Download(const QString &Url, const QString &Target, const QString &Sha = {})
    {
        // The result of DownloadToFile is ignored here. Only an EDownloadError counts as a
        // failure; any other exception reaches the test.
        try {
            DownloadToFile(Url, Target, {}, Sha);
            return {};
        } catch (const EDownloadError &e) {
            return QString::fromUtf8(e.what());
        }
    }
};

TEST_F(DownloadTest, WholeBodyLandsInTheFileAndMatchesItsDigest)
{
    const QString target = Dir.filePath("setup_7_21.exe.download");
    qint64 lastReceived = 0, lastTotal = 0;
    ASSERT_TRUE(DownloadToFile(Server.Url("setup.exe"), target,
                               [&](qint64 r, qint64 t) { lastReceived = r, lastTotal = t; },
                               "  " + Sha256(Body).toUpper() + " "));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), Body);
    // The last progress call reports the full body size both as received and as total.
    EXPECT_EQ(lastReceived, Body.size());
    EXPECT_EQ(lastTotal, Body.size());
}

TEST_F(DownloadTest, RefusedDownloadsLeaveNoFile)
{
    // The redirect points at plain http on port 1. The case below expects it to fail as an
    // ordinary failed download, not with the https-only text.
    Server.Answers["/redirect"] = HttpAnswer{302, {}, {{"Location", "http://127.0.0.1:1/setup.exe"}}};
    struct Case {
        const char *what;
        QString url;
        QString sha;
        QString errorPart;
    } cases[] = {
        {"plain http", "http://127.0.0.1:1/setup.exe", {}, "tylko adres https"},
        {"not a url", "setup.exe", {}, "tylko adres https"},
        {"digest differs", Server.Url("setup.exe"), Sha256("other"), "Suma kontrolna"},
        {"missing file", Server.Url("nothing.exe"), {}, "Pobieranie aktualizacji nie powiodło się"},
        {"redirect to http", Server.Url("redirect"), {}, "Pobieranie aktualizacji nie powiodło się"},
    };
    for (const Case &c : cases) {
        const QString target = Dir.filePath("setup.exe.download");
        // Download runs a second time only to print its message when the check fails.
        EXPECT_TRUE(Download(c.url, target, c.sha).contains(c.errorPart)) << c.what << ": " << Download(c.url, target, c.sha).toStdString();
        // Every refusal, whether before any connection or after a digest mismatch, must leave
        // nothing at the target path.
        EXPECT_FALSE(QFileInfo::exists(target)) << c.what;
    }
}

TEST_F(DownloadTest, ServerWithAnUntrustedCertificateIsRefused)
{
    // With no cafile line, the server's certificate is not accepted, and the download fails with
    // the general failure text.
    UseCa(QString());
    const QString target = Dir.filePath("setup.exe.download");
    EXPECT_TRUE(Download(Server.Url("setup.exe"), target).contains("Pobieranie aktualizacji nie powiodło się"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(UpdateFileName, IdAndSeriesFromMainXml)
{
    TAPPINFO app;
    // A default TAPPINFO puts id 0 and series 0 into the name.
    EXPECT_EQ(UpdateFileName(app), "setup_0_0.exe");
    app.FID = 7;
    app.FSERIES = 21;
    EXPECT_EQ(UpdateFileName(app), "setup_7_21.exe");
}

// The update check gives a download up by ending its thread's waits: the
// download ends at once with an error and writes nothing.
TEST_F(DownloadTest, ADownloadGivenUpEndsAtOnceAndWritesNothing)
{
    QTcpServer silent;   // takes the connection, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString target = Dir.filePath("setup.exe.download");
    QString error;
    std::mutex errorLock;   // QThread::wait orders the thread's end where thread checkers cannot see it
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            DownloadToFile(QString("https://127.0.0.1:%1/setup.exe").arg(silent.serverPort()), target);
        } catch (const std::exception &e) {
            std::lock_guard lock(errorLock);
            error = QString::fromUtf8(e.what());
        }
    }));
    worker->start();
    // Waiting for the connection makes sure the download has really started before the thread is
    // told to quit.
    ASSERT_TRUE(silent.waitForNewConnection(10000));
    // quit ends the worker thread's waits. The download is expected to throw its interrupted error
    // within the five-second wait.
    worker->quit();
    ASSERT_TRUE(worker->wait(5000)) << "the download did not end when its thread was told to";
    // The same lock the worker took, so this read of error is ordered after its write in a way
    // thread checkers can see.
    std::lock_guard lock(errorLock);
    EXPECT_EQ(error, "Pobieranie aktualizacji przerwane");
    EXPECT_FALSE(QFileInfo::exists(target));
}

} // namespace
