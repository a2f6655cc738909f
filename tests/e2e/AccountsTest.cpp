// Quillmark on a till with several accounts, each program a real process:
// two accounts each run their own Quillmark and print their own requests
// through their own qmhub, sharing the temporary folder where the servers'
// sockets live; an account that may not read config.ini or open the serial
// device is told in Polish what to do. The second account is "nobody", the
// programs run as it through setpriv, which needs root: without it these
// tests are skipped and say why.
#include "FakeCloud.h"
#include "Installation.h"
#include "SimProcess.h"

#include "shell/IpcMessage.h"

#include <QDirIterator>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUid = 65534;   // nobody
constexpr gid_t kOtherGid = 65534;

// A receipt (document 1001) as the cloud hands it out.
QByteArray ReadAllOfFixture()
{
    QFile f(QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/documents/receipt.xml"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Why the test cannot run here, or empty.
QString CannotActAsAnotherAccount()
{
    if (::geteuid() != 0)
        return "starting a program as another account (setpriv) needs root";
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        return "setpriv is not installed";
    if (!::getpwuid(kOtherUid))
        return "there is no account with the id 65534";
    return {};
}

void GiveTo(const QString &Path, uid_t Uid, gid_t Gid)
{
    ASSERT_EQ(::chown(QFile::encodeName(Path).constData(), Uid, Gid), 0) << Path.toStdString();
    QDirIterator it(Path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::chown(QFile::encodeName(it.next()).constData(), Uid, Gid), 0);
}

// One account's installation of Quillmark and qmhub in Folder, with the
// shared temporary folder Tmp.
class Till {
public:
    Till(const QString &Folder, const QString &Tmp, bool Other) : folder(Folder), tmp(Tmp), other(Other)
    {
        QDir().mkpath(Folder);
        for (const char *program : {"Quillmark", "qmhub"})
            QFile::copy(QStringLiteral(QM_BIN_DIR "/") + program, Path(program));
    }
    ~Till() { Stop(); }

    QString Path(const QString &Name) const { return QDir(folder).filePath(Name); }
    void Write(const QString &Name, const QByteArray &Content)
    {
        QFile f(Path(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Content);
    }
    // Everything of the folder to the account that runs from it.
    void Hand() { GiveTo(folder, other ? kOtherUid : 0, other ? kOtherGid : 0); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", tmp);
        env.insert("HOME", folder);
        env.insert("XDG_RUNTIME_DIR", Path("run"));
        return env;
    }
    void Run(QProcess &Process, const QString &Program, const QStringList &Args = {}) const
    {
        QDir().mkpath(Path("run"));
        ::chmod(QFile::encodeName(Path("run")).constData(), 0700);
        if (other)
            ::chown(QFile::encodeName(Path("run")).constData(), kOtherUid, kOtherGid);
        Process.setProcessEnvironment(Environment());
        Process.setWorkingDirectory(folder);
        if (other)
            Process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", Path(Program)} + Args);
        else
            Process.start(Path(Program), Args);
    }
    void Start()
    {
        Run(quillmark, "Quillmark");
        ASSERT_TRUE(quillmark.waitForStarted(10000));
    }
    int Hub(const QString &Command)
    {
        QProcess hub;
        Run(hub, "qmhub", {Command});
        EXPECT_TRUE(hub.waitForFinished(30000));
        return hub.exitCode();
    }
    void Stop()
    {
        if (quillmark.state() == QProcess::NotRunning)
            return;
        quillmark.terminate();
        if (!quillmark.waitForFinished(30000))
            quillmark.kill();
        quillmark.waitForFinished(5000);
    }
    QString Log() const { return QString::fromUtf8(ReadAllOf(Path("log/quillmark.log"))); }
    static QByteArray ReadAllOf(const QString &Path)
    {
        QFile f(Path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString folder, tmp;
    bool other;
    QProcess quillmark;
};

class Accounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString reason = CannotActAsAnotherAccount();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // Every account must reach its folder; the temporary folder is
        // shared by all, as /tmp is.
        ::chmod(QFile::encodeName(base.path()).constData(), 0755);
        QDir(base.path()).mkpath("tmp");
        ::chmod(QFile::encodeName(base.filePath("tmp")).constData(), 01777);
        ASSERT_TRUE(cloud.Start()) << cloud.ErrorText().toStdString();
    }

    QList<QJsonObject> Feedbacks() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : cloud.Requests())
            if (r["request"].toObject()["type"] == "1")
                out << r["request"].toObject();
        return out;
    }

    // A till of the account: config.ini for the fake cloud, the key and the printer.
    std::unique_ptr<Till> Make(const QString &Name, bool Other, const QString &Key, const QString &Port)
    {
        auto till = std::make_unique<Till>(base.filePath(Name), base.filePath("tmp"), Other);
        EXPECT_TRUE(cloud.WriteConfigIni(till->Path("config.ini")));
        till->Write("settings.ini", ("authkey=" + Key + "\r\nip=" + Port + "\r\nprotocol=Thermal\r\n").toUtf8());
        till->Hand();
        return till;
    }

    QTemporaryDir base;
    qmtest::FakeCloud cloud;
};

TEST_F(Accounts, TwoAccountsEachPrintTheirOwnRequests)
{
    SimProcess simA("thermal", SimProcess::Link::Tcp), simB("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(simA.Started() && simB.Started());
    auto a = Make("a", false, "31-KLUCZ", simA.Port());
    auto b = Make("b", true, "32-KLUCZ", simB.Port());
    a->Start();
    b->Start();
    // Both listen, each under its own name in the one temporary folder.
    const QString name = QString::fromLatin1(velmora::kIpcServerName);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(base.filePath("tmp/" + name + "-0")) &&
                                     QFile::exists(base.filePath("tmp/" + name + "-65534")); },
                        30000))
        << QDir(base.filePath("tmp")).entryList().join(' ').toStdString();

    cloud.QueueDocument(QString::fromUtf8(ReadAllOfFixture()));
    EXPECT_EQ(a->Hub("/print"), 0);
    ASSERT_TRUE(WaitFor([&] { return Feedbacks().size() == 1; }, 60000)) << "account a: no feedback";
    cloud.QueueDocument(QString::fromUtf8(ReadAllOfFixture()).replace(">1001<", ">1002<"));
    EXPECT_EQ(b->Hub("/print"), 0);
    ASSERT_TRUE(WaitFor([&] { return Feedbacks().size() == 2; }, 60000))
        << "account b: no feedback\n" << b->Log().toStdString();

    EXPECT_EQ(Feedbacks()[0]["clientID"], "31");
    EXPECT_EQ(Feedbacks()[1]["clientID"], "32");
    for (const QJsonObject &f : Feedbacks())
        EXPECT_FALSE(f.contains("error")) << f["error"].toString().toStdString();
    EXPECT_EQ(simA.Documents().size(), 1);
    EXPECT_EQ(simB.Documents().size(), 1);
    // Each request was taken by its own account's Quillmark.
    EXPECT_EQ(a->Log().count("/print Request Recieved"), 1) << a->Log().toStdString();
    EXPECT_EQ(b->Log().count("/print Request Recieved"), 1) << b->Log().toStdString();
}

TEST_F(Accounts, AnUnreadableConfigFileIsExplainedInPolish)
{
    SimProcess sim("thermal", SimProcess::Link::Tcp);
    ASSERT_TRUE(sim.Started());
    auto till = Make("b", true, "32-KLUCZ", sim.Port());
    // As a package installs it, but the account is not in the group.
    ASSERT_EQ(::chown(QFile::encodeName(till->Path("config.ini")).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(till->Path("config.ini")).constData(), 0640), 0);
    till->Start();
    const QString expected = QString::fromUtf8("Nie można odczytać pliku %1 (brak uprawnień), a bez niego program nie "
                                               "połączy się z chmurą. Plik powinien należeć do grupy „quillmark”")
                                 .arg(till->Path("config.ini"));
    ASSERT_TRUE(WaitFor([&] { return till->Log().contains(expected); }, 30000)) << till->Log().toStdString();
    EXPECT_TRUE(till->Log().contains(QString::fromUtf8("„sudo usermod -aG quillmark nobody”")))
        << till->Log().toStdString();
}

TEST_F(Accounts, ASerialDeviceOfAnotherGroupIsExplainedInPolish)
{
    SimProcess sim("thermal", SimProcess::Link::Pty);
    ASSERT_TRUE(sim.Started()) << sim.Error().toStdString();
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "there is no group dialout";
    // The device itself, as a serial adapter's: root:dialout, rw for both.
    const QString device = QFileInfo(sim.Port()).canonicalFilePath();
    ASSERT_TRUE(device.startsWith("/dev/")) << device.toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(device).constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(device).constData(), 0660), 0);
    auto till = Make("b", true, "32-KLUCZ", device);
    till->Start();
    const QString expected = QString::fromUtf8("Brak uprawnień do portu %1: konto „nobody” nie należy do grupy "
                                               "„dialout”, do której należy to urządzenie. Administrator dodaje je "
                                               "poleceniem „sudo usermod -aG dialout nobody”")
                                 .arg(device);
    ASSERT_TRUE(WaitFor([&] { return till->Log().contains(expected); }, 30000)) << till->Log().toStdString();
    EXPECT_TRUE(sim.AllBytesIn().isEmpty());
}

} // namespace
