/*
 * Runs PHP's built-in server on cloud.php as a fake cloud for tests, with an optional socat TLS
 * front, and steers it only through files in a private temporary folder. Start writes state.json
 * under state.lock, then launches php with QM_FAKE_CLOUD_DIR pointing at that folder. StartTls
 * forwards to the server's port, so it must follow a successful Start. Tests change the fake by
 * rewriting state.json through UpdateState and its helpers, and read requests.jsonl back, each
 * under the same flock. Stop, also run by the destructor, ends the TLS front before the server.
 */
#include "FakeCloud.h"

#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qmtest {

namespace {

// Binds port 0 so the system picks an unused loopback port, then closes it at once; returns 0 when
// even that bind fails.
quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Polls until Port accepts a connection: up to 100 rounds of a 200 ms connect and a 50 ms sleep,
// about 25 s at most. Gives up at once when the process has exited, since nothing will listen
// then.
bool WaitForPort(QProcess &Process, quint16 Port)
{
    for (int i = 0; i < 100; ++i) {
        if (Process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, Port);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// The processes whose parent is Pid (Linux, from /proc).
QList<qint64> ChildrenOf(qint64 Pid)
{
    QList<qint64> out;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // Only numeric entries of /proc are processes; the others are skipped.
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so count from its ")".
        const QByteArray line = stat.readAll();
        // Example: for "412 (php -S x) S 77 ..." the text after ") " is "S 77 ...", so fields[0]
        // is the state and fields[1] is the parent pid 77.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == Pid)
            out << pid;
    }
    return out;
}

void StopProcess(std::unique_ptr<QProcess> &Process)
{
    if (!Process)
        return;
    if (Process->state() != QProcess::NotRunning) {
        // PHP's workers outlive their parent: they go first.
        for (qint64 child : ChildrenOf(Process->processId()))
            ::kill(pid_t(child), SIGKILL);
        Process->terminate(); // SIGTERM to its pid
        // Escalates to SIGKILL when SIGTERM is not obeyed within 3 s; the second wait reaps the
        // process.
        if (!Process->waitForFinished(3000)) {
            Process->kill();
            Process->waitForFinished(3000);
        }
    }
    // Leaves the caller's pointer null, so a second Stop returns at once.
    Process.reset();
}

// flock() on state.lock, the same lock cloud.php takes.
class StateLock {
public:
    // Opens state.lock in Dir, creating it with mode 0600, and blocks until it holds an exclusive
    // flock; if the open fails, FFd stays negative and the caller goes on without the lock.
    explicit StateLock(const QString &Dir)
        : FFd(::open(QFile::encodeName(Dir + "/state.lock").constData(), O_RDWR | O_CREAT, 0600))
    {
        if (FFd >= 0)
            ::flock(FFd, LOCK_EX);
    }
    ~StateLock()
    {
        if (FFd >= 0) {
            ::flock(FFd, LOCK_UN);
            ::close(FFd);
        }
    }

private:
    int FFd;
};

// Returns an empty object when state.json is missing or unreadable, and also when its text is not
// a JSON object.
QJsonObject ReadState(const QString &Dir)
{
    QFile f(Dir + "/state.json");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void WriteState(const QString &Dir, const QJsonObject &State)
{
    QFile f(Dir + "/state.json");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(State).toJson());
}

} // namespace

FakeCloud::FakeCloud() = default;

// Stops both processes so no php or socat outlives the object.
FakeCloud::~FakeCloud() { Stop(); }

bool FakeCloud::StartProcess(QProcess &Process, const QString &Program, const QStringList &Args,
                             quint16 Port, const QString &LogName)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QM_FAKE_CLOUD_DIR", Dir());
    // An inherited PHP_CLI_SERVER_WORKERS is removed when Workers is 1 or less, so only this
    // object decides how many workers run.
    if (Workers > 1)
        env.insert("PHP_CLI_SERVER_WORKERS", QString::number(Workers));
    else
        env.remove("PHP_CLI_SERVER_WORKERS");
    Process.setProcessEnvironment(env);
    // Both streams are appended to one log in the folder, so the output of failed attempts stays
    // there for the error text to point at.
    Process.setStandardOutputFile(Dir() + "/" + LogName, QIODevice::Append);
    Process.setStandardErrorFile(Dir() + "/" + LogName, QIODevice::Append);
    Process.start(Program, Args);
    if (!Process.waitForStarted(5000)) {
        FError = Program + ": " + Process.errorString();
        return false;
    }
    // A started process is not enough: only a connection proves the port. A process that never
    // listens is killed so the next attempt begins clean.
    if (!WaitForPort(Process, Port)) {
        FError = Program + " did not listen on port " + QString::number(Port) + ", see " + Dir() + "/" + LogName;
        Process.kill();
        Process.waitForFinished(3000);
        return false;
    }
    return true;
}

bool FakeCloud::Start()
{
    if (!FDir.isValid()) {
        FError = "no temporary directory";
        return false;
    }
    {
        // The state is in place before php starts, so its first request already finds it; the
        // block releases the lock before the server runs.
        StateLock lock(Dir());
        WriteState(Dir(), QJsonObject{
                              {"domain", Domain},
                              {"secret", Secret},
                              {"serviceUser", ServiceUser},
                              {"servicePassword", ServicePassword},
                              {"subdomain", Subdomain},
                              {"update", QJsonObject{{"url", "https://download.nimbrel.test/quillmark/setup.exe"},
                                                     {"v", "2"}}},
                          });
    }
    const QString script = QStringLiteral(QM_SOURCE_DIR "/tests/fixtures/cloud/cloud.php");
    // A port found free may be taken before php binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = FreePort();
        FServer = std::make_unique<QProcess>();
        if (StartProcess(*FServer, "php", {"-S", "127.0.0.1:" + QString::number(port), script}, port,
                         "server.log")) {
            // FPort is set only on success; Url and StartTls rely on it.
            FPort = port;
            return true;
        }
        // A failed attempt's process is discarded before the next port is tried; after three
        // failures FServer is null and FError holds the last reason.
        FServer.reset();
    }
    return false;
}

void FakeCloud::Stop()
{
    // The TLS front forwards to the server, so it is stopped first.
    StopProcess(FTls);
    StopProcess(FServer);
}

// Returns 0 when the server was never started or has been stopped.
qint64 FakeCloud::Pid() const { return FServer ? FServer->processId() : 0; }

QString FakeCloud::Url() const { return QString("http://127.0.0.1:%1/NimbrelAPI.php").arg(FPort); }

bool FakeCloud::StartTls()
{
    if (!MakeTestCertificates(Dir(), "Quillmark test CA", "fake cloud", FError))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = FreePort();
        FTls = std::make_unique<QProcess>();
        // socat takes TLS on the new port with the certificate and key from Dir(), forks a child
        // for each connection, asks for no client certificate, and relays each connection to the
        // plain server on FPort.
        const QString listen = QString("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,cert=%2/server.pem,"
                                       "key=%2/server.key,verify=0")
                                   .arg(port)
                                   .arg(Dir());
        if (StartProcess(*FTls, "socat", {listen, "TCP:127.0.0.1:" + QString::number(FPort)}, port, "tls.log")) {
            FTlsPort = port;
            return true;
        }
        FTls.reset();
    }
    return false;
}

QString FakeCloud::TlsUrl(const QString &Host) const
{
    return QString("https://%1:%2/NimbrelAPI.php").arg(Host).arg(FTlsPort);
}

QString FakeCloud::CaFile() const { return Dir() + "/ca.pem"; }

bool FakeCloud::WriteConfigIni(const QString &Path, const QString &Endpoint, const QString &CaFile) const
{
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // An empty Endpoint means the plain HTTP Url(); the cafile line is written only when CaFile is
    // given.
    QString text = "domain=" + Domain + "\n" + "endpoint=" + (Endpoint.isEmpty() ? Url() : Endpoint) + "\n" +
                   "secret=" + Secret + "\n" + "serviceuser=" + ServiceUser + "\n" +
                   "servicepassword=" + ServicePassword + "\n";
    if (!CaFile.isEmpty())
        text += "cafile=" + CaFile + "\n";
    // True only when at least one byte was written.
    return f.write(text.toUtf8()) > 0;
}

QJsonObject FakeCloud::State() const
{
    StateLock lock(Dir());
    return ReadState(Dir());
}

void FakeCloud::UpdateState(const std::function<void(QJsonObject &)> &Change)
{
    // Read, change and write all happen under one lock, so a writer holding the same lock cannot
    // land between the read and the write.
    StateLock lock(Dir());
    QJsonObject state = ReadState(Dir());
    Change(state);
    WriteState(Dir(), state);
}

void FakeCloud::QueueDocument(const QString &Xml)
{
    UpdateState([&](QJsonObject &s) {
        // A missing "documents" key gives an empty array, so the first call creates the key; each
        // call appends one entry.
        QJsonArray docs = s.value("documents").toArray();
        docs.append(Xml);
        s["documents"] = docs;
    });
}

QStringList FakeCloud::QueuedDocuments() const
{
    QStringList out;
    for (const QJsonValue &v : State().value("documents").toArray())
        out << v.toString();
    return out;
}

void FakeCloud::SetFailure(const QJsonObject &Failure)
{
    // Replaces any failure set before; ClearFailure removes the key.
    UpdateState([&](QJsonObject &s) { s["failure"] = Failure; });
}

void FakeCloud::SetFailure(const QString &Mode, const QString &Text)
{
    SetFailure(QJsonObject{{"mode", Mode}, {"text", Text}});
}

void FakeCloud::ClearFailure()
{
    UpdateState([](QJsonObject &s) { s.remove("failure"); });
}

QList<QJsonObject> FakeCloud::Requests() const
{
    // The lock keeps this read from overlapping a writer that holds the same lock.
    StateLock lock(Dir());
    QList<QJsonObject> out;
    QFile f(Dir() + "/requests.jsonl");
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // One JSON object per line; blank lines are skipped, and a line that does not parse gives an
    // empty object.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

void FakeCloud::ClearRequests()
{
    StateLock lock(Dir());
    // Removing the file empties the log; a missing file simply stays missing.
    QFile::remove(Dir() + "/requests.jsonl");
}

} // namespace qmtest
