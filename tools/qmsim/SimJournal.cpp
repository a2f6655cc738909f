/*
 * Writes the virtual printer's journal as JSON lines, each stamped with the local time, and prints
 * document text to stdout. With no path given, Open leaves the file closed and every record is
 * skipped without error.
 */
#include "SimJournal.h"

#include <QDateTime>
#include <QJsonDocument>
#include <cstdio>

namespace qmsim {

bool SimJournal::Open(const QString &path)
{
    if (path.isEmpty())
        return true;
    file.setFileName(path);
    // Append keeps the lines from earlier runs in the same file.
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

QString SimJournal::Escape(const QByteArray &bytes)
{
    QString out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += QChar(c);
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QChar('0')).toUpper().replace("\\X", "\\x");
    }
    return out;
}

void SimJournal::Record(const QJsonObject &object)
{
    if (!file.isOpen())
        return;
    QJsonObject o = object;
    // This replaces any "at" the caller set.
    o.insert("at", QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    // Flushed per line so the file holds every record even if the process ends through _Exit.
    file.flush();
}

void SimJournal::Frame(const char *direction, const QByteArray &bytes)
{
    Record(QJsonObject{{"type", "frame"}, {"dir", direction}, {"data", Escape(bytes)}});
}

void SimJournal::Printed(const QJsonObject &document, const QString &text)
{
    Record(document);
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void SimJournal::Event(const QString &what)
{
    Record(QJsonObject{{"type", "event"}, {"what", what}});
}

} // namespace qmsim
