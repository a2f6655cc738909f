// Starting programs, counting them by name, and the hub's IPC request, over
// real processes and a real local socket.
#include "shell/ForwardCommand.h"
#include "shell/ExecuteFile.h"
#include "shell/IpcMessage.h"
#include "shell/ProcessCount.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace velmora;

namespace {

// A copy of a program that waits, under a name of our choosing, so its
// process can be counted: `sleep`, or on Windows our own qmsim.exe, which
// listens until it is ended (its Qt DLLs come from the PATH).
class NamedSleeper {
public:
    explicit NamedSleeper(const QString &name)
    {
#ifdef Q_OS_WIN
        path = dir.filePath(name + ".exe");
        QFile::copy(QStringLiteral(QM_BIN_DIR "/qmsim.exe"), path);
        process.start(path, {"--protocol", "thermal", "--listen", "127.0.0.1:0"});
#else
        path = dir.filePath(name);
        QFile::copy(QStandardPaths::findExecutable("sleep"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        process.start(path, {"30"});
#endif
        process.waitForStarted();
    }
    ~NamedSleeper()
    {
        process.kill();
        process.waitForFinished();
    }
    QTemporaryDir dir;
    QString path;
    QProcess process;
};

} // namespace

TEST(ProcessCount, MatchesFileNameOrPathInAnyLetterCase)
{
    NamedSleeper sleeper("QmProbeSleeper");
    ASSERT_EQ(sleeper.process.state(), QProcess::Running);
    const QString name = QFileInfo(sleeper.path).fileName();   // QmProbeSleeper(.exe)
    EXPECT_EQ(ProcessCount(name), 1);
    EXPECT_EQ(ProcessCount(name.toLower()), 1);
#ifndef Q_OS_WIN
    // The snapshot of Windows names the file only.
    EXPECT_EQ(ProcessCount(sleeper.path.toUpper()), 1);
#endif
    EXPECT_EQ(ProcessCount("QmProbeSleep"), 0);
    sleeper.process.kill();
    sleeper.process.waitForFinished();
    EXPECT_EQ(ProcessCount(name), 0);
}

TEST(ExecuteFile, StartsWaitsAndReportsFailure)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath("ran");
    // With Wait the file exists as soon as the call returns.
#ifdef Q_OS_WIN
    ASSERT_TRUE(ExecuteFile(QStandardPaths::findExecutable("cmd"), "/c echo.>ran", dir.path(), false, true));
#else
    ASSERT_TRUE(ExecuteFile(QStandardPaths::findExecutable("touch"), marker, dir.path(), false, true));
#endif
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_FALSE(ExecuteFile(dir.filePath("no-such-program"), {}, {}, true, true));
    EXPECT_FALSE(ExecuteFile(dir.filePath("no-such-program"), {}, {}, true, false));
}

// The server side as Quillmark runs it: one request a connection, empty reply.
class IpcPeer : public QThread {
public:
    QStringList commands;
    int refuseFrom = -1;   // close without a reply from this request on
    bool listening = false;

    void run() override
    {
        QLocalServer::removeServer(UserIpcServerName());
        QLocalServer s;
        listening = s.listen(UserIpcServerName());
        ready.release();
        while (listening && !isInterruptionRequested()) {
            if (!s.waitForNewConnection(50))
                continue;
            QLocalSocket *c = s.nextPendingConnection();
            while (!c->canReadLine() && c->waitForReadyRead(2000)) {
            }
            const auto request = DecodeIpcRequest(c->readLine());
            if (request)
                commands << request->second;
            if (refuseFrom < 0 || commands.size() < refuseFrom + 1) {
                c->write(IpcReply());
                c->waitForBytesWritten(1000);
            } else {
                // From here on the server is gone, as if Quillmark had died.
                c->abort();
                delete c;
                return;
            }
            c->disconnectFromServer();
            delete c;
        }
    }
    QSemaphore ready;
};

TEST(ForwardCommand, DeliversRequestsInOrderAndFailsWithoutServer)
{
    {
        IpcPeer peer;
        peer.start();
        peer.ready.acquire();
        ASSERT_TRUE(peer.listening);
        ForwardCommand("/print");
        ForwardCommand("/PRINT");
        ForwardCommand("zażółć");
        peer.requestInterruption();
        peer.wait();
        EXPECT_EQ(peer.commands, (QStringList{"/print", "/PRINT", "zażółć"}));
    }
    QLocalServer::removeServer(UserIpcServerName());
    try {
        ForwardCommand("/print", 200);
        FAIL() << "no server, yet the request was delivered";
    } catch (const EIpcRefused &e) {
        FAIL() << "no server is no refusal: " << e.what();
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).startsWith("Error: Code ")) << e.what();
    }
}

// A server that takes the request and closes without its reply has not
// taken it: that is said, never counted as delivered.
TEST(ForwardCommand, AServerThatDropsTheRequestRefusesIt)
{
    IpcPeer peer;
    peer.refuseFrom = 1;
    peer.start();
    peer.ready.acquire();
    ASSERT_TRUE(peer.listening);
    ForwardCommand("/print");
    try {
        ForwardCommand("/print");
        FAIL() << "dropped, yet counted as delivered";
    } catch (const EIpcRefused &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(UserIpcServerName())) << e.what();
    }
    peer.wait();
    EXPECT_EQ(peer.commands, (QStringList{"/print", "/print"}));
}

TEST(ForwardCommand, EachAccountHasItsOwnServerName)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(UserIpcServerName(), QString::fromLatin1(kIpcServerName));
#else
    EXPECT_EQ(UserIpcServerName(), QString::fromLatin1(kIpcServerName) + "-" + QString::number(::geteuid()));
#endif
}
