// The request qmhub sends and Quillmark's server for it, on real local sockets.
#include "engine/IpcServer.h"
#include "shell/IpcMessage.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;

namespace {

TEST(IpcMessage, RequestBytesAndTheirDecoding)
{
    // The exact bytes: one JSON object, id before Command, ended by a single LF.
    EXPECT_EQ(EncodeIpcRequest("21.09.2021 10:00", "/print"),
              QByteArray("{\"id\":\"21.09.2021 10:00\",\"Command\":\"/print\"}\n"));
    // Quotes, line breaks and Polish letters survive on one line.
    const QString odd = QString::fromUtf8("a \"b\"\nż\\");
    const QByteArray bytes = EncodeIpcRequest(odd, odd);
    // The string holds a quote, a line break, a Polish letter and a backslash. A single LF in the
    // output proves the embedded line break was escaped.
    EXPECT_EQ(bytes.count('\n'), 1);
    EXPECT_TRUE(bytes.endsWith('\n'));
    const auto decoded = DecodeIpcRequest(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->first, odd);
    EXPECT_EQ(decoded->second, odd);

    struct Case {
        QByteArray line;
        bool valid;
        QString command;
    } cases[] = {
        {"{\"Command\":\"/print\"}", true, "/print"},           // no id, no line end
        {"{\"id\":\"x\",\"Command\":\"\"}\r\n", true, ""},
        {"{\"id\":\"x\"}\n", false, {}},
        {"{\"id\":\"x\",\"Command\":5}\n", false, {}},
        {"{\"id\":5,\"Command\":\"/print\"}\n", false, {}},
        {"[\"/print\"]\n", false, {}},
        {"/print\n", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        const auto r = DecodeIpcRequest(c.line);
        EXPECT_EQ(bool(r), c.valid) << c.line.constData();
        if (r && c.valid)
            EXPECT_EQ(r->second, c.command);
    }
}

// The server's callback appends to Received under Lock, while the test thread reads it through
// Requests. The socket path is "ipc" inside a temporary folder.
class IpcServerTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Name;
    QMutex Lock;
    QList<QPair<QString, QString>> Received;

    void SetUp() override { Name = Dir.filePath("ipc"); }

    std::unique_ptr<TIpcServer> MakeServer()
    {
        auto server = std::make_unique<TIpcServer>([this](const QString &Id, const QString &Command) {
            QMutexLocker locker(&Lock);
            Received.append({Id, Command});
        });
        server->SetServerName(Name);
        return server;
    }

    // Sends Bytes and returns all the server wrote back before it closed.
    QByteArray Exchange(const QByteArray &Bytes, int WaitMs = 5000)
    {
        // Reads until the server closes or WaitMs passes without data. "<still open>" marks a
        // connection the server kept open, and "<no connection>" a failed connect.
        QLocalSocket socket;
        socket.connectToServer(Name);
        if (!socket.waitForConnected(5000))
            return "<no connection>";
        socket.write(Bytes);
        socket.waitForBytesWritten(5000);
        QByteArray reply;
        while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(WaitMs))
            reply += socket.readAll();
        reply += socket.readAll();
        return socket.state() == QLocalSocket::ConnectedState ? reply + "<still open>" : reply;
    }

    QList<QPair<QString, QString>> Requests()
    {
        QMutexLocker locker(&Lock);
        return Received;
    }
};

TEST_F(IpcServerTest, AnswersEveryRequestWithAnEmptyLineAndCloses)
{
    auto server = MakeServer();
    ASSERT_TRUE(server->Start()) << server->ErrorString().toStdString();
    EXPECT_EQ(Exchange(EncodeIpcRequest("10:00", "/print")), "\n");
    EXPECT_EQ(Exchange("not json\n"), "\n");
    // A request written in pieces counts once it is complete.
    EXPECT_EQ(Exchange("{\"id\":\"10:01\",\"Comm", 300), "<still open>");
    // Only the first request reached the callback. The non-JSON line was answered but not passed
    // on, and the partial one never completed.
    EXPECT_EQ(Requests(), (QList<QPair<QString, QString>>{{"10:00", "/print"}}));

    server->Stop();
    // Stop must also remove the socket file.
    EXPECT_FALSE(server->Listening());
    EXPECT_FALSE(QFileInfo::exists(Name));
}

TEST_F(IpcServerTest, OversizedRequestIsDropped)
{
    auto server = MakeServer();
    ASSERT_TRUE(server->Start());
    // The oversized request has no line end; the server closes without a reply and never calls the
    // callback.
    EXPECT_EQ(Exchange(QByteArray(kIpcMaxRequestSize + 10, 'x')), "");
    EXPECT_TRUE(Requests().isEmpty());
}

TEST_F(IpcServerTest, SocketLeftByACrashedProgramIsTakenOver)
{
    // A bound socket file nobody listens on, as a killed program leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(Name);
    ASSERT_LT(size_t(path.size()), sizeof(addr.sun_path));
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // bind followed by close leaves the socket file with no listener. Start must replace it rather
    // than fail.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(Name));

    auto server = MakeServer();
    ASSERT_TRUE(server->Start()) << server->ErrorString().toStdString();
    EXPECT_EQ(Exchange(EncodeIpcRequest("1", "/print")), "\n");
    EXPECT_EQ(Requests().size(), 1);
}

TEST_F(IpcServerTest, NameHeldByARunningServerIsNotTaken)
{
    auto first = MakeServer();
    ASSERT_TRUE(first->Start());
    auto second = MakeServer();
    // The second Start must fail with a non-empty error. Destroying that server afterwards must
    // leave the first one's socket working.
    EXPECT_FALSE(second->Start());
    EXPECT_FALSE(second->ErrorString().isEmpty());
    second.reset();
    // The first one still owns and serves the name.
    EXPECT_EQ(Exchange(EncodeIpcRequest("2", "x")), "\n");
    EXPECT_EQ(Requests(), (QList<QPair<QString, QString>>{{"2", "x"}}));
}

TEST_F(IpcServerTest, SocketIsForItsOwnerOnly)
{
    auto server = MakeServer();
    ASSERT_TRUE(server->Start());
    const QFile::Permissions p = QFileInfo(Name).permissions();
    // The socket file must have no group or other read or write bits.
    EXPECT_FALSE(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther))
        << std::hex << int(p);
}

} // namespace
