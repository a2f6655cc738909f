/*
 * Starts the qmsim program as a simulated printer on a TCP port or a pty, and keeps its journal,
 * optional state, output and port file in a private temporary folder. Start waits until the link
 * exists and stores its address in port. Restart stops qmsim and starts it again in the same
 * folder, so the journal keeps growing and a TCP restart asks for the same address. The journal
 * readers parse journal.jsonl afresh on every call.
 */
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

SimProcess::SimProcess(const QString &protocol, Link link, const QStringList &extra, bool keepState)
    : protocol(protocol), link(link), keepState(keepState)
{
    // The constructor returns nothing from Start; started and error record its result.
    Start(extra);
}

bool SimProcess::Restart(const QStringList &extra)
{
    Stop();
    return Start(extra);
}

bool SimProcess::Start(const QStringList &extra)
{
    // Cleared first so that a failed restart does not look started.
    started = false;
    QStringList args{"--protocol", protocol, "--journal", dir.filePath("journal.jsonl")};
    if (keepState)
        args << "--state" << dir.filePath("state.json");
    const QString portFile = dir.filePath("port");
    // Removed so that a port file left by an earlier run is not taken for the new one.
    QFile::remove(portFile);
    // A printer switched off leaves its pty's link behind: the new one is
    // only there once qmsim made it.
    if (link == Link::Pty)
        QFile::remove(dir.filePath("ttySIM"));
    if (link == Link::Tcp)
        args << "--listen" << (port.isEmpty() ? QStringLiteral("127.0.0.1:0") : port) << "--port-file" << portFile;
    else
        args << "--pty" << dir.filePath("ttySIM");
    args << extra;
    process.setProgram(QStringLiteral(QM_BIN_DIR "/qmsim"));
    process.setArguments(args);
    // Into files, not pipes: nothing reads a pipe while the test's thread
    // blocks on the printer, and a full one would stall qmsim mid-receipt.
    process.setStandardOutputFile(dir.filePath("stdout.txt"), QIODevice::Append);
    process.setStandardErrorFile(dir.filePath("stderr.txt"), QIODevice::Append);
    process.start();
    if (!process.waitForStarted(5000)) {
        error = QStringLiteral("qmsim did not start: ") + process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // If qmsim exits before its link appears, the wait ends at once and its stderr becomes the
        // error.
        if (process.state() != QProcess::Running) {
            QFile err(dir.filePath("stderr.txt"));
            error = QStringLiteral("qmsim exited: ") +
                    (err.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(err.readAll()) : QString());
            return false;
        }
        if (link == Link::Tcp) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly)) {
                port = QStringLiteral("127.0.0.1:") + QString::fromLatin1(f.readAll().trimmed());
                return started = true;
            }
        } else if (QFileInfo(dir.filePath("ttySIM")).exists()) {
            port = dir.filePath("ttySIM");
            return started = true;
        }
        QThread::msleep(20);
    }
    error = QStringLiteral("qmsim did not come up in time");
    return false;
}

SimProcess::~SimProcess()
{
    Stop();
}

void SimProcess::Stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

QList<QJsonObject> SimProcess::Journal() const
{
    QList<QJsonObject> lines;
    QFile f(dir.filePath("journal.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

QList<QJsonObject> SimProcess::Documents() const
{
    QList<QJsonObject> docs;
    for (const QJsonObject &o : Journal())
        if (o.value("type").toString() == QLatin1String("document"))
            docs << o;
    return docs;
}

// Turns each \xHH escape into its byte and copies every other character unchanged. For example,
// "A\x0dB" gives the three bytes A, 0x0D and B. An escape needs all four characters, so a
// truncated one at the end is copied as text.
QByteArray SimProcess::Unescape(const QString &data)
{
    QByteArray out;
    const QByteArray in = data.toLatin1();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            out += char(in.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else {
            out += in[i];
        }
    }
    return out;
}

QList<QByteArray> SimProcess::FramesIn() const
{
    QList<QByteArray> frames;
    for (const QJsonObject &o : Journal())
        if (o.value("type").toString() == QLatin1String("frame") && o.value("dir").toString() == QLatin1String("in"))
            frames << Unescape(o.value("data").toString());
    return frames;
}

// Joins only the received frames, in journal order.
QByteArray SimProcess::AllBytesIn() const
{
    QByteArray all;
    for (const QByteArray &f : FramesIn())
        all += f;
    return all;
}

QString SimProcess::Output()
{
    QFile f(dir.filePath("stdout.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
