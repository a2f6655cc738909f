/*
 * Reads name=value lines from a single config.ini into one process-wide table on first use,
 * guarded by a mutex so any thread may ask. Setting a path re-reads at once. Otherwise the file is
 * taken from the program's folder, then, outside Windows, from the system folder.
 */
#include "support/BuildConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace velmora {

namespace {

// The program's folder is known only once a QCoreApplication exists; without one, only the system
// file is tried. The result is empty when no candidate exists.
QString DefaultPath()
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini");
#ifndef Q_OS_WIN
    candidates << QString::fromLatin1(kSystemConfigDir) + QStringLiteral("/config.ini");
#endif
    for (const QString &candidate : candidates)
        if (QFileInfo::exists(candidate))
            return candidate;
    return {};
}

struct BuildConfig {
    QMutex lock;
    bool loaded = false;
    QString path;   // set by SetBuildConfigPath; empty: DefaultPath()
    QHash<QString, QString> values;   // key folded to lower case

    void load()
    {
        values.clear();
        // loaded is set before reading, so a missing or unreadable file is not retried on every
        // lookup and the table simply stays empty.
        loaded = true;
        const QString file = path.isEmpty() ? DefaultPath() : path;
        if (file.isEmpty())
            return;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QString text = QString::fromUtf8(f.readAll());
        for (QString line : text.split(QLatin1Char('\n'))) {
            // trimmed also drops the "\r" of a "\r\n" line.
            line = line.trimmed();
            // Section headers are skipped, so keys from all sections share one table.
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))
                || line.startsWith(QLatin1Char('[')))
                continue;
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // This skips lines with no '=' or with an empty name. An empty value is still kept.
            if (eq <= 0)
                continue;
            // The split is at the first '=', so "  Domain = a=b " stores key "domain" with value
            // "a=b". A repeated key replaces the earlier value.
            values.insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
        }
    }
};

BuildConfig &config()
{
    // A function-local static is built once, even if several threads reach it first.
    static BuildConfig c;
    return c;
}

} // namespace

QString BuildConfigValue(const QString &key, const QString &def)
{
    BuildConfig &c = config();
    QMutexLocker guard(&c.lock);
    if (!c.loaded)
        c.load();
    return c.values.value(key.trimmed().toLower(), def);
}

void SetBuildConfigPath(const QString &path)
{
    BuildConfig &c = config();
    QMutexLocker guard(&c.lock);
    c.path = path;
    c.load();
}

QString BuildConfigPath()
{
    BuildConfig &c = config();
    QMutexLocker guard(&c.lock);
    // This does not load the file. With no path set, it looks for the default again on every call.
    return c.path.isEmpty() ? DefaultPath() : c.path;
}

} // namespace velmora
