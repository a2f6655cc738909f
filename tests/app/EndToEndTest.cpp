// The real programs end to end: Quillmark started offscreen from a folder
// with config.ini (the fake cloud) and settings.ini (qmsim over TCP), a
// print request handed over by the real qmhub, the feedback the cloud got.
#include "FakeCloud.h"
#include "SimProcess.h"

#include "shell/IpcMessage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool WaitUntil(const std::function<bool()> &Condition, int Ms = 60000)
{
    QDeadlineTimer deadline(Ms);
    while (!Condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A socket file as a killed program leaves it: bound, nobody listening.
bool LeaveStaleSocket(const QString &Path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(Path);
    if (fd < 0 || size_t(path.size()) >= sizeof(addr.sun_path))
        return false;
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

TEST(EndToEnd, HubPrintIsPrintedAndReportedThenShutdownSaves)
{
    qmtest::FakeCloud cloud;
    ASSERT_TRUE(cloud.Start()) << cloud.ErrorText().toStdString();
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();

    // The program's folder, which is also where its IPC socket lives.
    QTemporaryDir dir;
    for (const char *program : {"Quillmark", "qmhub"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_BIN_DIR "/") + program, dir.filePath(program))) << program;
    ASSERT_TRUE(cloud.WriteConfigIni(dir.filePath("config.ini")));
    const QByteArray settings = "authkey=31-KLUCZ\r\nip=" + sim.Port().toUtf8() + "\r\nprotocol=Thermal\r\n";
    {
        QFile f(dir.filePath("settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(settings);
    }
    const QString socketPath = dir.filePath(QString::fromLatin1(velmora::kIpcServerName));
    ASSERT_TRUE(LeaveStaleSocket(socketPath));
    cloud.QueueDocument(QString::fromUtf8(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><export type=\"auto\" version=\"1\" table=\"dk_faktury\">"
        "<table name=\"dk_faktury\"><row><field name=\"id\">901</field><field name=\"nrdok\">PA/901</field>"
        "</row></table><table name=\"dk_faktury_pr\"><row><field name=\"sztuk\">1</field>"
        "<field name=\"s_cena_brutto\">12.30</field><field name=\"nazwa\">Książka</field></row></table></export>"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", dir.path());
    QProcess quillmark;
    quillmark.setProcessEnvironment(env);
    quillmark.setWorkingDirectory(dir.path());
    quillmark.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quillmark.start(dir.filePath("Quillmark"), {});
    ASSERT_TRUE(quillmark.waitForStarted(10000));

    // Start-up: printer connected, key checked.
    ASSERT_TRUE(WaitUntil([&] { return cloud.Requests().size() == 1; })) << "no key check at start-up";

    QProcess hub;
    hub.setProcessEnvironment(env);
    hub.start(dir.filePath("qmhub"), {"/print"});
    ASSERT_TRUE(hub.waitForFinished(30000));
    EXPECT_EQ(hub.exitCode(), 0);

    const auto feedback = [&] {
        for (const QJsonObject &r : cloud.Requests())
            if (r["request"].toObject()["type"] == "1")
                return r["request"].toObject();
        return QJsonObject{};
    };
    ASSERT_TRUE(WaitUntil([&] { return !feedback().isEmpty(); })) << "no feedback reached the cloud";
    ASSERT_EQ(sim.Documents().size(), 1);
    const QJsonObject doc = sim.Documents()[0];
    EXPECT_EQ(feedback()["printerMsg"].toString(),
              QString::number(doc["number"].toInt()) + "/" +
                  QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    EXPECT_EQ(feedback()["documentId"], "901");
    EXPECT_EQ(feedback()["clientID"], "31");
    EXPECT_EQ(doc["lines"].toArray().at(0)["name"], "Ksiazka");
    EXPECT_EQ(doc["total"], "12.30");

    // A system shutdown: no question, the settings are written on the way out.
    quillmark.terminate();
    ASSERT_TRUE(quillmark.waitForFinished(30000));
    EXPECT_EQ(quillmark.exitStatus(), QProcess::NormalExit);
    const QByteArray saved = ReadAll(dir.filePath("settings.ini"));
    EXPECT_TRUE(saved.startsWith(settings)) << saved.constData();
    EXPECT_TRUE(saved.contains("linewidth=30\r\n")) << saved.constData();
    EXPECT_FALSE(QFileInfo::exists(socketPath));
}

} // namespace
