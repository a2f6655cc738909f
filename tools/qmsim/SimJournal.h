#pragma once
// The virtual printer's journal: every frame in and out (bytes below 0x20,
// 0x7F and above as \xNN) and every printed document, one JSON object a line.

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>

namespace qmsim {

class SimJournal {
public:
    bool Open(const QString &path);      // empty path: no file
    void Frame(const char *direction, const QByteArray &bytes);
    void Record(const QJsonObject &object);
    void Printed(const QJsonObject &document, const QString &text);  // also to stdout
    void Event(const QString &what);

    static QString Escape(const QByteArray &bytes);

private:
    QFile file;
};

} // namespace qmsim
