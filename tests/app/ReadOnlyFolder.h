#pragma once
// A folder no one may create files in, for the tests of a program installed
// read-only. Mode 0555 stops an ordinary user; root passes through modes, so
// there the folder is also made immutable (chattr +i, as root may on ext4 and
// most local file systems). Both are undone when the object goes. Ok() is
// false when neither holds on this machine; such a test skips.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &Path) : FPath(Path)
    {
        QFile::setPermissions(FPath, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::ExeOther);
        if (Writable())
            FImmutable = QProcess::execute("chattr", {"+i", FPath}) == 0;
        FOk = !Writable();
    }
    ~ReadOnlyFolder()
    {
        if (FImmutable)
            QProcess::execute("chattr", {"-i", FPath});
        QFile::setPermissions(FPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool Ok() const { return FOk; }

private:
    bool Writable() const
    {
        QTemporaryFile probe(QDir(FPath).filePath("probe-XXXXXX"));
        return probe.open();
    }

    QString FPath;
    bool FImmutable = false;
    bool FOk = false;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char *Name, const QByteArray &Value)
        : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name))
    {
        qputenv(Name, Value);
    }
    ~ScopedEnv()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *FName;
    bool FHad;
    QByteArray FOld;
};
