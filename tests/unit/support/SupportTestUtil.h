// Small helpers for the support tests: files in a temporary folder and a
// throw-away template password in a temporary config.ini.
#pragma once

#include "support/BuildConfig.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace velmora::test {

inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(f.write(data), data.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh password for this run only; never a value of the build.
inline QByteArray randomPassword()
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray pw;
    for (int i = 0; i < 16; ++i)
        pw.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return pw;
}

inline QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// Points BuildConfig at a config.ini in its own temporary folder holding the
// given template password.
class TempTemplatePassword {
public:
    explicit TempTemplatePassword(const QByteArray &password)
    {
        const QString path = dir.filePath(QStringLiteral("config.ini"));
        writeFile(path, "# test only\ntemplatepassword=" + password + "\n");
        SetBuildConfigPath(path);
    }
    ~TempTemplatePassword() { SetBuildConfigPath(dir.filePath(QStringLiteral("missing.ini"))); }

private:
    QTemporaryDir dir;
};

} // namespace velmora::test
