// The real programs end to end: Quillmark started offscreen from a folder
// with config.ini (the fake cloud) and settings.ini (qmsim over TCP), a
// print request handed over by the real qmhub, the feedback the cloud got.
#include "FakeCloud.h"
#include "SimProcess.h"
#include "TestFiles.h"
#include "WaitUntil.h"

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
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Each step of a real program, sanitizer builds included.
constexpr int kStepMs = 60000;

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

const char kDocument901[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><export type=\"auto\" version=\"1\" table=\"dk_faktury\">"
    "<table name=\"dk_faktury\"><row><field name=\"id\">901</field><field name=\"nrdok\">PA/901</field>"
    "</row></table><table name=\"dk_faktury_pr\"><row><field name=\"sztuk\">1</field>"
    "<field name=\"s_cena_brutto\">12.30</field><field name=\"nazwa\">Książka</field></row></table></export>";

// The programs installed in a folder of their own, with the fake cloud and
// qmsim over TCP configured.
class EndToEnd : public ::testing::Test {
protected:
    qmtest::FakeCloud Cloud;
    std::unique_ptr<SimProcess> Sim;
    QTemporaryDir Dir;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    QByteArray Settings;

    void Install(const QStringList &SimOptions = {})
    {
        ASSERT_TRUE(Cloud.Start()) << Cloud.ErrorText().toStdString();
        Sim = std::make_unique<SimProcess>("thermal", SimProcess::Link::Tcp, SimOptions);
        ASSERT_TRUE(Sim->Started()) << Sim->Error().toStdString();
        for (const char *program : {"Quillmark", "qmhub"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(QM_BIN_DIR "/") + program, Dir.filePath(program))) << program;
        ASSERT_TRUE(Cloud.WriteConfigIni(Dir.filePath("config.ini")));
        Settings = "authkey=31-KLUCZ\r\nip=" + Sim->Port().toUtf8() + "\r\nprotocol=Thermal\r\n";
        QFile f(Dir.filePath("settings.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Settings);
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        Env.insert("TMPDIR", Dir.path());
    }

    // Quillmark started, its printer connected and its key checked.
    void StartQuillmark(QProcess &Quillmark)
    {
        const qsizetype before = Cloud.Requests().size();
        Quillmark.setProcessEnvironment(Env);
        Quillmark.setWorkingDirectory(Dir.path());
        Quillmark.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Quillmark.start(Dir.filePath("Quillmark"), {});
        ASSERT_TRUE(Quillmark.waitForStarted(10000));
        ASSERT_TRUE(WaitUntil([&] { return Cloud.Requests().size() > before; }, kStepMs)) << "no key check at start-up";
    }

    void HubPrint()
    {
        QProcess hub;
        hub.setProcessEnvironment(Env);
        hub.start(Dir.filePath("qmhub"), {"/print"});
        ASSERT_TRUE(hub.waitForFinished(30000));
        EXPECT_EQ(hub.exitCode(), 0);
    }

    QList<QJsonObject> Feedbacks() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : Cloud.Requests())
            if (r["request"].toObject()["type"] == "1")
                out << r["request"].toObject();
        return out;
    }

    static QString PrinterMsg(const QJsonObject &Document)
    {
        return QString::number(Document["number"].toInt()) + "/" +
               QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    }
};

TEST_F(EndToEnd, HubPrintIsPrintedAndReportedThenShutdownSaves)
{
    Install();
    // The program's folder is also where its IPC socket lives.
    const QString socketPath = Dir.filePath(velmora::UserIpcServerName());
    ASSERT_TRUE(LeaveStaleSocket(socketPath));
    Cloud.QueueDocument(QString::fromUtf8(kDocument901));

    QProcess quillmark;
    StartQuillmark(quillmark);
    HubPrint();
    ASSERT_TRUE(WaitUntil([&] { return !Feedbacks().isEmpty(); }, kStepMs)) << "no feedback reached the cloud";
    ASSERT_EQ(Sim->Documents().size(), 1);
    const QJsonObject doc = Sim->Documents()[0];
    const QJsonObject feedback = Feedbacks()[0];
    EXPECT_EQ(feedback["printerMsg"].toString(), PrinterMsg(doc));
    EXPECT_EQ(feedback["documentId"], "901");
    EXPECT_EQ(feedback["clientID"], "31");
    EXPECT_EQ(doc["lines"].toArray().at(0)["name"], "Ksiazka");
    EXPECT_EQ(doc["total"], "12.30");

    // A system shutdown: no question, the settings are written on the way out.
    quillmark.terminate();
    ASSERT_TRUE(quillmark.waitForFinished(30000));
    EXPECT_EQ(quillmark.exitStatus(), QProcess::NormalExit);
    const QByteArray saved = ReadAll(Dir.filePath("settings.ini"));
    EXPECT_TRUE(saved.startsWith(Settings)) << saved.constData();
    EXPECT_TRUE(saved.contains("linewidth=30\r\n")) << saved.constData();
    EXPECT_FALSE(QFileInfo::exists(socketPath));
}

// Killed while the printer closes the receipt (it holds its reply for 3 s):
// the document handed out again is settled by the printer's last number and
// reported with it, not printed a second time.
TEST_F(EndToEnd, KilledDuringTheFiscalCloseTheDocumentIsPrintedOnce)
{
    Install({"--busy", "1:\\$y:3000"});
    Cloud.QueueDocument(QString::fromUtf8(kDocument901));
    {
        QProcess quillmark;
        StartQuillmark(quillmark);
        HubPrint();
        ASSERT_TRUE(WaitUntil([&] { return Sim->Documents().size() == 1; }, kStepMs)) << "nothing printed";
        quillmark.kill();
        ASSERT_TRUE(quillmark.waitForFinished(10000));
    }
    EXPECT_TRUE(Feedbacks().isEmpty());
    const QByteArray journal = ReadAll(Dir.filePath("printed.jsonl"));
    EXPECT_TRUE(journal.contains("\"intent\":\"receipt\"")) << journal.constData();
    EXPECT_FALSE(journal.contains("printerMsg")) << "killed before the close was known: " << journal.constData();

    QThread::msleep(3500);   // the printer is done with its printout
    Cloud.QueueDocument(QString::fromUtf8(kDocument901));   // the cloud never heard back
    QProcess quillmark;
    StartQuillmark(quillmark);
    HubPrint();
    ASSERT_TRUE(WaitUntil([&] { return !Feedbacks().isEmpty(); }, kStepMs)) << "no feedback reached the cloud";
    ASSERT_EQ(Sim->Documents().size(), 1);
    const QJsonObject feedback = Feedbacks()[0];
    EXPECT_EQ(feedback["printerMsg"].toString(), PrinterMsg(Sim->Documents()[0]));
    EXPECT_EQ(feedback["documentId"], "901");
    EXPECT_FALSE(feedback.contains("error")) << feedback["error"].toString().toStdString();
    EXPECT_TRUE(ReadAll(Dir.filePath("printed.jsonl")).contains("printerMsg"));
    quillmark.terminate();
    ASSERT_TRUE(quillmark.waitForFinished(30000));
}

} // namespace
