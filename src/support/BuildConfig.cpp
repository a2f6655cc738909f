#include "support/BuildConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace velmora {

namespace {

struct BuildConfig {
    QMutex lock;
    bool loaded = false;
    QString path;
    QHash<QString, QString> values;   // key folded to lower case

    void load()
    {
        values.clear();
        loaded = true;
        if (path.isEmpty()) {
            if (!QCoreApplication::instance())
                return;
            path = QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini");
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QString text = QString::fromUtf8(f.readAll());
        for (QString line : text.split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))
                || line.startsWith(QLatin1Char('[')))
                continue;
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq <= 0)
                continue;
            values.insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
        }
    }
};

BuildConfig &config()
{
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

} // namespace velmora
