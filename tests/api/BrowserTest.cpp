// The sales page in a real browser: Debian's Chromium, headless, loads a page
// of the cloud's origin over HTTPS (its name pointed at a local server with a
// throw-away certificate, the server marked as on the public internet, as
// the sales service is) which uses web/quillmark.js against the real window
// (offscreen), qmsim and the fake cloud. The page posts what the script told
// it back to its own server.
//
// Chromium reads managed policies only from /etc/chromium/policies/managed.
// So that a test's policy reaches only the browser it starts, the browser
// runs in a mount namespace of its own (unshare) where a folder of the test
// is mounted over /etc/chromium.
//
// Without Chromium or namespaces the test is skipped, saying why; with
// QM_REQUIRE_BROWSER=1 (scripts/test --all) that is a failure instead.
#include "FakeCloud.h"
#include "SimProcess.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "WaitUntil.h"

#include "window/MainWindow.h"
#include "RunningWindow.h"
#include "drivers/ElzabLibrary.h"
#include "fiscal/Fiscalizer.h"
#include "support/BuildConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace velmora;

void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kShop = "shop.nimbrel.test";   // the sales service (the fake cloud's domain)
const QString kForeign = "evil.example";

// The sales page: asks for the status, then for a print, and posts both
// results (or what broke) to /result.
const QByteArray kPage = R"(<!doctype html>
<meta charset="utf-8"><title>Sklep</title>
<script>
  addEventListener('error', e =>
    fetch('/result', {method: 'POST', body: JSON.stringify({exception: String(e.message)})}));
</script>
<script type="module">
  import { status, requestPrint } from '/quillmark.js';
  const api = new URLSearchParams(location.search).get('api');
  const report = {};
  try {
    report.status = await status({ api });
    report.print = await requestPrint({ api });
  } catch (e) {
    report.exception = String(e);
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(report) });
</script>
)";

// The cloud's web server: HTTPS on loopback for any name the certificate
// holds; the page, the script from web/, and the page's report.
class TPageServer : public QObject {
public:
    bool Start(QString &Error)
    {
        if (!MakeTestCertificates(FDir.path(), "Browser test CA", kShop, Error,
                                  "DNS:" + kShop + ",DNS:" + kForeign))
            return false;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(ReadAll(FDir.filePath("server.pem")), QSsl::Pem));
        tls.setPrivateKey(QSslKey(ReadAll(FDir.filePath("server.key")), QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        FServer.setSslConfiguration(tls);
        connect(&FServer, &QTcpServer::pendingConnectionAvailable, this, [this] { Serve(); });
        if (!FServer.listen(QHostAddress::LocalHost, 0)) {
            Error = FServer.errorString();
            return false;
        }
        return true;
    }
    quint16 Port() const { return FServer.serverPort(); }
    QString CertFile() const { return FDir.filePath("server.pem"); }
    QList<QByteArray> Results;   // the bodies posted to /result

private:
    void Serve()
    {
        while (QTcpSocket *socket = FServer.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
        }
    }

    void Read(QTcpSocket *Socket)
    {
        QByteArray request = Socket->property("request").toByteArray() + Socket->readAll();
        Socket->setProperty("request", request);
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : request.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (request.size() < end + 4 + length)
            return;
        Socket->setProperty("request", QByteArray());
        const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray method = first.value(0), path = first.value(1).split('?').first();
        int status = 200;
        QByteArray type = "text/html; charset=utf-8", body;
        if (method == "POST" && path == "/result") {
            Results << request.mid(end + 4, length);
            status = 204;
        } else if (path == "/" || path == "/sklep.html") {
            body = kPage;
        } else if (path == "/quillmark.js") {
            type = "text/javascript; charset=utf-8";
            body = ReadAll(QM_SOURCE_DIR "/web/quillmark.js");
        } else {
            status = 404;
        }
        Socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\n\r\n" +
                      body);
    }

    QTemporaryDir FDir;
    QSslServer FServer;
};

// Runs a shell command; its output, or none when it failed.
std::optional<QByteArray> Shell(const QString &Command, const QStringList &Args = {})
{
    QProcess p;
    p.start("sh", QStringList{"-c", Command, "sh"} + Args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

class BrowserTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;   // the program's folder
    QTemporaryDir IpcDir;
    QTemporaryDir BrowserDir;   // policies, profile, home
    QStringList Dialogs;
    std::unique_ptr<SimProcess> Sim;
    qmtest::FakeCloud Cloud;
    TPageServer Pages;
    QString Chromium;
    QStringList Namespace;   // the unshare command that gives the browser its own /etc/chromium

    static void SetUpTestSuite() { RegisterAllDrivers(); }
    BrowserTest() { SetMakerLibraryFolder(Dir.path()); }
    void TearDown() override
    {
        SetBuildConfigPath(QString());
        SetMakerLibraryFolder(QString());
    }

    // Empty when the browser can run here; else why not.
    QString Unavailable()
    {
        Chromium = QStandardPaths::findExecutable("chromium");
        if (Chromium.isEmpty())
            return "chromium is not installed (scripts/setup-deps browser installs it)";
        if (!QFileInfo("/etc/chromium").isDir())
            return "/etc/chromium is missing: this chromium is not Debian's";
        const QString probe = "mount --bind \"$1\" /etc/chromium";
        for (const QStringList &ns : {QStringList{"unshare", "--user", "--map-root-user", "--mount"},
                                      QStringList{"unshare", "--mount"}}) {
            QProcess p;
            p.start(ns.first(), ns.mid(1) + QStringList{"sh", "-c", probe, "sh", BrowserDir.path()});
            if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
                Namespace = ns;
                return {};
            }
        }
        return "no mount namespace can be made here (unshare), so a test's policy for Chromium cannot be "
               "kept from the machine's /etc/chromium";
    }

    // What the page reported, after loading it from Host with these managed
    // policies; empty when it reported nothing.
    QJsonObject RunPage(const QString &Host, const QJsonObject &Policy, quint16 ApiPort)
    {
        static int run = 0;
        const QString etc = BrowserDir.filePath(QStringLiteral("etc-%1").arg(++run));
        QDir().mkpath(etc + "/policies/managed");
        if (!Policy.isEmpty())
            WriteFile(etc + "/policies/managed/quillmark.json", QJsonDocument(Policy).toJson());
        const auto spki = Shell("openssl x509 -in \"$1\" -pubkey -noout | openssl pkey -pubin -outform der | "
                                "openssl dgst -sha256 -binary | openssl base64 -A",
                                {Pages.CertFile()});
        EXPECT_TRUE(spki.has_value());
        const QString page = QStringLiteral("https://%1/sklep.html?api=http://127.0.0.1:%2").arg(Host).arg(ApiPort);
        const QString port = QString::number(Pages.Port());
        const QStringList browser{
            Chromium,
            "--headless",
            "--no-sandbox",   // the namespace's root, and containers, have no sandbox
            "--user-data-dir=" + BrowserDir.filePath(QStringLiteral("profile-%1").arg(run)),
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--password-store=basic",
            "--disable-gpu",
            // The names reach the page server; its certificate is taken by
            // its key; it stands for a server on the internet.
            QStringLiteral("--host-resolver-rules=MAP %1:443 127.0.0.1:%3, MAP %2:443 127.0.0.1:%3")
                .arg(kShop, kForeign, port),
            "--ignore-certificate-errors-spki-list=" + QString::fromLatin1(spki.value_or("")).trimmed(),
            "--ip-address-space-overrides=127.0.0.1:" + port + "=public",
            page,
        };
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", BrowserDir.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(Namespace.first(), Namespace.mid(1) + QStringList{"sh", "-c", "mount --bind \"$1\" /etc/chromium && "
                                                                               "shift && exec \"$@\"",
                                                                  "sh", etc} + browser);
        const qsizetype before = Pages.Results.size();
        const bool reported = WaitUntil([&] { return Pages.Results.size() > before; }, 60000);
        p.terminate();
        if (!p.waitForFinished(15000))
            p.kill();
        p.waitForFinished(5000);
        if (!reported) {
            ADD_FAILURE() << "the page reported nothing; the browser said:\n" << p.readAll().toStdString();
            return {};
        }
        return QJsonDocument::fromJson(Pages.Results.last()).object();
    }

    TRunningWindow Make()
    {
        TCoreOptions o;
        TMainHooks h;
        o.AppDir = Dir.path();
        o.Arguments = QStringList();
        o.IpcServerName = IpcDir.filePath("ipc");
        o.DeviceSource = [] { return QStringList{"COM1"}; };
        h.Dialog = [this](const QString &Text, TMsgButtons) {
            Dialogs << Text;
            return 0;
        };
        h.Terminate = [] {};
        return TRunningWindow(o, std::move(h));
    }

    int PrintedTimes(const QString &Symbol) const
    {
        int n = 0;
        for (const QJsonObject &d : Sim->Documents())
            n += d["symbol"].toString() == Symbol || d["text"].toString().contains(Symbol + "\n");
        return n;
    }
    static QString Log(TfMain &W) { return W.findChild<QPlainTextEdit *>("mLog")->toPlainText(); }
};

QString CloudDocument(const QString &Id)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><export type=\"auto\" version=\"1\">"
                          "<table name=\"dk_faktury\"><row><field name=\"id\">%1</field><field name=\"nrdok\">PAR/%1</field>"
                          "<field name=\"forma_platnosci\">karta</field></row></table>"
                          "<table name=\"dk_faktury_pr\"><row><field name=\"nazwa\">Masło</field><field name=\"sztuk\">1</field>"
                          "<field name=\"s_cena_brutto\">7.99</field><field name=\"stawka_vat\">5</field></row></table></export>")
        .arg(Id);
}

TEST_F(BrowserTest, TheSalesPageReachesTheApiOnlyWithThePolicyAndOnlyFromItsOrigin)
{
    if (const QString why = Unavailable(); !why.isEmpty()) {
        if (qEnvironmentVariable("QM_REQUIRE_BROWSER") == "1")
            FAIL() << "the browser test cannot run: " << why.toStdString();
        GTEST_SKIP() << "the browser test is skipped: " << why.toStdString();
    }
    QString error;
    ASSERT_TRUE(Pages.Start(error)) << error.toStdString();
    Sim = std::make_unique<SimProcess>("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(Sim->Started()) << Sim->Error().toStdString();
    ASSERT_TRUE(Cloud.Start()) << Cloud.ErrorText().toStdString();
    ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini")));
    SetBuildConfigPath(Dir.filePath("config.ini"));
    WriteFile(Dir.filePath("settings.ini"),
              "apiport=0\r\nauthkey=12-ABCDEF\r\nprotocol=Thermal\r\nip=" + Sim->Port().toUtf8() + "\r\n");
    Cloud.QueueDocument(CloudDocument("9101"));
    auto w = Make();
    ASSERT_NE(w->ApiPort(), 0);
    ASSERT_TRUE(WaitUntil([&] { return w->StartCount() == 1 && !w->Polling(); }));   // start-up over
    const QJsonObject policy{{"LocalNetworkAccessAllowedForUrls", QJsonArray{"https://[*.]nimbrel.test"}}};

    // No policy: the browser keeps the page from this computer; the script
    // says so and opens the link instead.
    {
        SCOPED_TRACE("no policy");
        const QJsonObject r = RunPage(kShop, {}, w->ApiPort());
        EXPECT_EQ(r["status"].toObject()["path"].toString(), "none") << QJsonDocument(r).toJson().toStdString();
        const QJsonObject print = r["print"].toObject();
        EXPECT_EQ(print["path"].toString(), "link");
        EXPECT_TRUE(print["message"].toString().contains("quillmark:print")) << print["message"].toString().toStdString();
        EXPECT_FALSE(print["reason"].toString().isEmpty());
        EXPECT_FALSE(w->PrintIPC());
    }

    // A page of another site, let through by the browser (a policy too wide,
    // or a person who said yes): Quillmark refuses it, nothing is printed.
    {
        SCOPED_TRACE("a foreign page");
        const QJsonObject wide{{"LocalNetworkAccessAllowedForUrls",
                                QJsonArray{"https://[*.]nimbrel.test", "https://" + kForeign}}};
        const QJsonObject r = RunPage(kForeign, wide, w->ApiPort());
        // The browser hides the refusal from the page: to the script it is no answer.
        EXPECT_EQ(r["status"].toObject()["path"].toString(), "none") << QJsonDocument(r).toJson().toStdString();
        EXPECT_EQ(r["print"].toObject()["path"].toString(), "link");
        EXPECT_TRUE(Log(*w).contains("API: odmowa – strona https://" + kForeign)) << Log(*w).toStdString();
        EXPECT_FALSE(w->PrintIPC());
        EXPECT_EQ(Cloud.QueuedDocuments().size(), 1);
        EXPECT_TRUE(Sim->Documents().isEmpty());
    }

    // With the policy: the status shows the printer, and the print request
    // prints the cloud's document.
    {
        SCOPED_TRACE("with the policy");
        const QJsonObject r = RunPage(kShop, policy, w->ApiPort());
        const QJsonObject status = r["status"].toObject();
        EXPECT_EQ(status["path"].toString(), "api") << QJsonDocument(r).toJson().toStdString();
        EXPECT_EQ(status["ok"], true);
        const QJsonObject printer = status["status"].toObject()["printer"].toObject();
        EXPECT_EQ(printer["connected"], true);
        EXPECT_EQ(printer["protocol"], "Thermal");
        EXPECT_EQ(printer["version"], "QMSIM Thermal 1.0");
        EXPECT_EQ(status["message"], "Drukarka Thermal jest połączona");
        const QJsonObject print = r["print"].toObject();
        EXPECT_EQ(print["path"].toString(), "api");
        EXPECT_EQ(print["ok"], true);
        EXPECT_TRUE(WaitUntil([&] { return PrintedTimes("PAR/9101") == 1; }, 60000));
        EXPECT_TRUE(WaitUntil([&] { return !w->PrintIPC(); }, 60000));
        EXPECT_EQ(PrintedTimes("PAR/9101"), 1);
        EXPECT_TRUE(Cloud.QueuedDocuments().isEmpty());
    }
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join('|').toStdString();
}

} // namespace
