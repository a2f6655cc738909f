// The Posnet wire: frame bytes, the CRC-16 check value, when a reply is
// whole, the values a field may carry, and the printer's error catalogue.
// The exchange that uses them (Transact, SendCommand) belongs to
// TvlPosnetPrinter and is written in PosnetWire.cpp as well.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>

namespace velmora {

// Request: STX, command name, TAB-separated fields, TAB, "#", CRC, ETX.
inline constexpr char PosnetSTX = 0x02;
inline constexpr char PosnetETX = 0x03;
inline constexpr char PosnetTAB = 0x09;
inline constexpr char PosnetDC1 = 0x11;   // XON a printer may mix into its replies

// CRC-16/XMODEM (poly 0x1021, start 0, not reflected, no final XOR) as four
// upper-case hex digits; "123456789" gives "31C3".
QString PosnetChecksum(const QByteArray &Data);

// Whether the reply collected so far is whole. Prefix is STX, the command
// name and TAB. The reply echoes Prefix at its start, or is an "ERR" reply,
// or holds Prefix after some noise; in each case it is whole only once an
// ETX follows, so a reply split in pieces is never cut short.
bool PosnetReplyComplete(const QByteArray &Reply, const QByteArray &Prefix);

// Field values travel between TABs inside STX ... ETX: a TAB, STX, ETX or any
// other control byte in a value would split the field or end the frame, so
// they are dropped. PosnetLines keeps CR and LF for the multi-line texts
// (buyer name and address, invoice comment).
QString PosnetValue(const QString &Value);
QString PosnetLines(const QString &Value);

// The catalogue: code -> "(code) description", 454 entries.
const std::map<int, QString> &PosnetErrorTexts();
// The catalogue text, or the code, ": " and "Niewykryty kod błędu.".
QString PosnetErrorText(int Code);

} // namespace velmora
