// The two code pages the printers speak: Windows-1250 and best-fit US-ASCII.
#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// Windows-1250 bytes; characters outside the code page take their best-fit
// ASCII letter, or '?'.
QByteArray ToWin1250(const QString &text);
// Windows-1250 bytes to text; the five unassigned bytes become the C1
// controls of the same number (as Windows does), so the round trip is exact.
QString FromWin1250(const QByteArray &bytes);
// ISO-8859-2 (Latin-2) bytes to text, as sale documents may declare.
QString FromIso88592(const QByteArray &Bytes);

// Best-fit 7-bit ASCII: letters with diacritics become their base letters,
// anything else outside ASCII becomes '?'.
QString ToAscii(const QString &text);
QByteArray ToAsciiBytes(const QString &text);

} // namespace velmora
