// The whole road with real processes: qmhub starts (or finds) Quillmark and
// forwards its arguments over the local socket; Quillmark asks the fake cloud
// for the sale document, prints it on the virtual printer and reports back.
#include "FakeCloud.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Polls every 50 ms until done holds or ms passes; the final call after the deadline still counts
// a condition that turned true during the last sleep, and with ms 0 checks once.
bool WaitFor(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(50);
    }
    return done();
}

// Processes whose executable is exactly this file.
QList<qint64> PidsOf(const QString &executable)
{
    QList<qint64> pids;
    // Both sides are resolved paths, so a symlinked or relative spelling of executable still
    // matches /proc/PID/exe.
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // Only numeric /proc entries are processes; entries such as self fail this conversion and
        // are skipped.
        const qint64 n = pid.toLongLong(&numeric);
        if (numeric && QFileInfo("/proc/" + pid + "/exe").symLinkTarget() == wanted)
            pids << n;
    }
    return pids;
}

QStringList ReadLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // A trailing newline leaves one empty last element; dropping it makes "a\n" read as {"a"},
    // while blank lines inside stay.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A folder laid out as a shop's installation: the programs and their files.
class Installation {
public:
    Installation() { QDir(dir.path()).mkpath("."); }
    // The destructor body runs before the QTemporaryDir member is destroyed, so processes are
    // stopped before their folder is removed.
    ~Installation() { StopAll(); }

    QString Path(const QString &name) const { return dir.filePath(name); }

    void Install(const QString &built, const QString &asName)
    {
        // QFile::copy does not overwrite an existing file, hence the removal first.
        QFile::remove(Path(asName));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_BIN_DIR "/") + built, Path(asName))) << built.toStdString();
        // Owner execute permission lets the copy start and lets StopAll's Executable filter find
        // it.
        QFile::setPermissions(Path(asName), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void Write(const QString &name, const QByteArray &content)
    {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Runs qmhub with the arguments and waits for it; returns its run time.
    qint64 RunHub(const QStringList &args, int *exitCode = nullptr)
    {
        QProcess hub;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen lets the Qt programs start without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        hub.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        hub.start(Path("qmhub"), args);
        EXPECT_TRUE(hub.waitForFinished(30000));
        if (exitCode)
            *exitCode = hub.exitCode();
        // The time covers process start to exit, so tests compare it with the 5 s mark to tell
        // whether qmhub paused for a freshly started Quillmark.
        return t.elapsed();
    }

    // Ends every process started from this folder: politely, then for sure.
    void StopAll()
    {
        // SIGTERM reaches every matching process first, so all shut down in parallel before any
        // waiting.
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Executable))
            for (qint64 pid : PidsOf(Path(name)))
                ::kill(pid_t(pid), SIGTERM);
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Executable)) {
            const QString exe = Path(name);
            // Each executable then gets up to 5 s to vanish from /proc before its remaining
            // processes get SIGKILL.
            if (!WaitFor([&] { return PidsOf(exe).isEmpty(); }, 5000))
                for (qint64 pid : PidsOf(exe))
                    ::kill(pid_t(pid), SIGKILL);
        }
    }

    QTemporaryDir dir;
};

// ---- qmhub against a stand-in Quillmark that records what reaches it ----

class HubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shop.Install("qmhub", "qmhub");
        // The recorder takes Quillmark's name; Starts reads its start arguments from started.txt
        // and Requests the requests it received from requests.txt.
        shop.Install("ipc_recorder", "Quillmark");
    }
    QStringList Requests() const { return ReadLines(shop.Path("requests.txt")); }
    QStringList Starts() const { return ReadLines(shop.Path("started.txt")); }

    Installation shop;
};

TEST_F(HubTest, StartsQuillmarkWhenNotRunningThenForwards)
{
    int exitCode = -1;
    const qint64 took = shop.RunHub({"/print"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // The start argument is expected as \print while the forwarded request keeps /print.
    EXPECT_EQ(Starts(), QStringList{"\\print"});
    EXPECT_EQ(Requests(), QStringList{"/print"});
    EXPECT_GE(took, 5000) << "the pause that lets a fresh Quillmark open its server";
}

TEST_F(HubTest, RunningQuillmarkGetsEveryArgumentInOrderWithoutAStart)
{
    QProcess running;
    running.start(shop.Path("Quillmark"));
    ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }, 5000));
    // After the recorder has logged its start, 200 ms more pass before qmhub runs.
    QThread::msleep(200);
    int exitCode = -1;
    const qint64 took = shop.RunHub({"/print", "second", "/PRINT"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // Three arguments, three separate requests, in the given order and letter case.
    EXPECT_EQ(Requests(), (QStringList{"/print", "second", "/PRINT"}));
    EXPECT_EQ(Starts().size(), 1) << "no second Quillmark";
    EXPECT_LT(took, 5000) << "no start pause when Quillmark runs";
    running.terminate();
    running.waitForFinished();
}

TEST_F(HubTest, FailureOnTheSecondRequestDropsTheThird)
{
    // With hangup-after set to 1, first and second are expected to reach the recorder and third
    // not, while qmhub still exits 0.
    shop.Write("hangup-after", "1");
    QProcess running;
    running.start(shop.Path("Quillmark"));
    ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }, 5000));
    QThread::msleep(200);
    int exitCode = -1;
    shop.RunHub({"first", "second", "third"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Requests(), (QStringList{"first", "second"}));
    running.waitForFinished(5000);
}

TEST_F(HubTest, AProcessNamedInOtherLetterCaseCountsAsRunning)
{
    // qmhub's folder has no Quillmark at all; a "quillmark" runs from elsewhere.
    Installation elsewhere;
    elsewhere.Install("ipc_recorder", "quillmark");
    // Only the lower-case copy elsewhere remains, so the request can reach a process only if its
    // name is matched regardless of case.
    QFile::remove(shop.Path("Quillmark"));
    QProcess running;
    running.start(elsewhere.Path("quillmark"));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(elsewhere.Path("started.txt")); }, 5000));
    QThread::msleep(200);
    const qint64 took = shop.RunHub({"/print"});
    EXPECT_EQ(ReadLines(elsewhere.Path("requests.txt")), QStringList{"/print"});
    EXPECT_LT(took, 5000) << "counted as running: no start, no pause";
    running.terminate();
    running.waitForFinished();
}

} // namespace
