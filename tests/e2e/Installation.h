#pragma once
// A shop's installation in a temporary folder: the programs copied from the
// build, their files, and the processes started from there.
#include "ProcessList.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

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

QStringList ReadLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A folder laid out as a shop's installation: the programs and their files.
class Installation {
public:
    Installation() { QDir(dir.path()).mkpath("."); }
    ~Installation() { StopAll(); }

    QString Path(const QString &name) const { return dir.filePath(name); }

    void Install(const QString &built, const QString &asName)
    {
        QFile::remove(Path(asName));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QM_BIN_DIR "/") + built, Path(asName))) << built.toStdString();
        QFile::setPermissions(Path(asName), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void Write(const QString &name, const QByteArray &content)
    {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Offscreen, and with this folder as the temporary folder, so the local
    // socket of the programs started from here is theirs alone.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", dir.path());
        return env;
    }

    // Starts a program (of this or another installation) in this one's environment.
    void Start(QProcess &process, const QString &program) const
    {
        process.setProcessEnvironment(Environment());
        process.start(program);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // Runs qmhub with the arguments and waits for it; returns its run time.
    qint64 RunHub(const QStringList &args, int *exitCode = nullptr, QString *errors = nullptr)
    {
        QProcess hub;
        hub.setProcessEnvironment(Environment());
        QElapsedTimer t;
        t.start();
        hub.start(Path("qmhub"), args);
        EXPECT_TRUE(hub.waitForFinished(30000));
        if (exitCode)
            *exitCode = hub.exitCode();
        if (errors)
            *errors = QString::fromUtf8(hub.readAllStandardError());
        return t.elapsed();
    }

    // Ends every process started from this folder: politely, then for sure.
    void StopAll()
    {
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Executable))
            for (qint64 pid : PidsOf(Path(name)))
                ::kill(pid_t(pid), SIGTERM);
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Executable)) {
            const QString exe = Path(name);
            if (!WaitFor([&] { return PidsOf(exe).isEmpty(); }, 5000))
                for (qint64 pid : PidsOf(exe))
                    ::kill(pid_t(pid), SIGKILL);
        }
    }

    QTemporaryDir dir;
};

} // namespace
