/*
 * Small helpers for whole-file reads and writes.
 */
#pragma once
// Reading and writing whole files in tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

inline QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    // An unopenable file reads as "<missing>", so comparisons fail visibly.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void WriteFile(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    // On failure ASSERT_TRUE returns only from this helper.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Bytes);
}
