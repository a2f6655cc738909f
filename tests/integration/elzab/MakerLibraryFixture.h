// A printer maker's stand-in library in a folder of its own for one test: a
// copy of the built library, its configuration file (journal, state, injected
// failures) and the journal it writes. The drivers load from that folder.
#pragma once

#include "drivers/ElzabLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>

// Readable failure output for texts and lists of texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(", ").toStdString() << ']'; }
inline void PrintTo(const QJsonObject &o, std::ostream *os)
{
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

class StandInFolder {
public:
    // baseName: "elzabdr" or "fprnuser"; copy false leaves the folder empty.
    explicit StandInFolder(const QString &baseName, bool copy = true) : base(baseName)
    {
        if (copy)
            QFile::copy(QDir(QStringLiteral(QM_STANDIN_DIR)).filePath(velmora::MakerLibraryFile(base)),
                        LibraryPath());
        Configure({});
        velmora::SetMakerLibraryFolder(dir.path());
    }
    ~StandInFolder() { velmora::SetMakerLibraryFolder({}); }

    QString Folder() const { return dir.path(); }
    QString LibraryPath() const { return QDir(dir.path()).filePath(velmora::MakerLibraryFile(base)); }

    // The configuration file: journal and state always, plus these lines.
    void Configure(const QStringList &lines)
    {
        QFile ini(QDir(dir.path()).filePath(base + QStringLiteral(".ini")));
        ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QStringList all = {QStringLiteral("journal=journal.jsonl"), QStringLiteral("state=state.txt")};
        all += lines;
        ini.write(all.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    void WriteFile(const QString &name, const QByteArray &content)
    {
        QFile f(QDir(dir.path()).filePath(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }
    void ClearJournal() { QFile::remove(QDir(dir.path()).filePath(QStringLiteral("journal.jsonl"))); }

    QList<QJsonObject> Journal() const
    {
        QList<QJsonObject> lines;
        QFile f(QDir(dir.path()).filePath(QStringLiteral("journal.jsonl")));
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        return lines;
    }
    // The exports called, in order.
    QStringList Calls() const
    {
        QStringList names;
        for (const QJsonObject &o : Journal())
            if (o.contains(QStringLiteral("call")))
                names.append(o.value(QStringLiteral("call")).toString());
        return names;
    }
    // Every call of one export.
    QList<QJsonObject> CallsOf(const QString &name) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &o : Journal())
            if (o.value(QStringLiteral("call")).toString() == name)
                found.append(o);
        return found;
    }
    QJsonObject LastArgs(const QString &name) const
    {
        const QList<QJsonObject> calls = CallsOf(name);
        return calls.isEmpty() ? QJsonObject() : calls.last().value(QStringLiteral("args")).toObject();
    }
    QList<QJsonObject> Records(const QString &type) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &o : Journal())
            if (o.value(QStringLiteral("type")).toString() == type)
                found.append(o);
        return found;
    }

private:
    QString base;
    QTemporaryDir dir;
};

// Collects a driver's log lines.
struct LogLines {
    QStringList lines;
    velmora::TLogCallback Callback()
    {
        return [this](const QString &text) { lines.append(text); };
    }
    bool Has(const QString &line) const { return lines.contains(line); }
};
