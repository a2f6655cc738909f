// The Novitus XML command channel: one command element inside
// <packet crc="XXXXXXXX">...</packet>, the CRC-32 taken over the command text
// alone; a reply is complete at "</packet>" once it carries the command's tag
// or an <error> element. Printing commands get no answer: the printer keeps
// its error for the error query sent after an empty reply.
//
// The exchange itself (TvlNovitusXMLPrinter::SendCommand) is defined in
// NovitusXMLWire.cpp beside these helpers; the commands are in
// NovitusXMLPrinter.cpp.
#pragma once

#include "support/XML.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <initializer_list>
#include <utility>

namespace velmora {

// Sent with waiting after every command that drew no reply.
inline const QString NovitusXMLErrorQuery = QStringLiteral("<error action=\"get\" value=\"\" />");

// &, <, >, " and ' as entities, so an inserted value never changes the command.
QString NovitusXMLEscape(const QString &Text);
// Fills "{name}" places of Template with the values, each escaped; the values
// are not scanned again. Everything else of Template is sent as it stands.
QString NovitusXMLCommand(const QString &Template,
                          std::initializer_list<std::pair<const char *, QString>> Values);

// CRC-32 (IEEE 802.3 / zlib) of single-byte text where every byte outside
// ASCII counts as '?', as 8 upper-case hex digits.
QByteArray NovitusXMLChecksum(const QByteArray &Data);
// "<packet", ' crc="' Checksum '"' (left out when empty), ">", CMD, "</packet>".
QString NovitusXMLPacket(const QString &CMD, const QByteArray &Checksum);
// The packet as Windows-1250 bytes; over TCP every byte outside ASCII is '?'.
QByteArray NovitusXMLWireBytes(const QString &Packet, bool Network);

// The command text up to and including its first space; empty without one.
QString NovitusXMLCommandTag(const QString &CMD);
// "</packet>" after the first character, and "<error " or Tag after the
// first character (an empty Tag never matches).
bool NovitusXMLReplyComplete(const QString &Reply, const QString &Tag);
// Everything before a "<pack" that does not start the text is removed.
QString NovitusXMLStripNoise(const QString &Reply);

// Code -> "(code) text", 150 entries, built once.
const QMap<int, QString> &NovitusXMLErrorTexts();
// The message for a printer error code; ValueText is the error's value as received.
QString NovitusXMLErrorMessage(int Code, const QString &ValueText);
// The value attribute's decimal value, 0 when it is not a number.
int NovitusXMLErrorCode(const QString &ValueText);

// The reply as a document. A reply that is not well-formed XML throws
// EFiscalError with a clear message (and restores the wait budget first).
TXMLDocumentPtr NovitusXMLParseReply(const QString &Reply);

// One element of a parsed reply together with the document that holds it,
// so the element stays valid for as long as this value lives.
class TNovitusXMLAnswer {
public:
    TNovitusXMLAnswer() = default;
    TNovitusXMLAnswer(TXMLDocumentPtr Document, pugi::xml_node Node)
        : fDocument(std::move(Document)), fNode(Node) {}
    explicit operator bool() const { return bool(fNode); }
    pugi::xml_node Node() const { return fNode; }
    // Empty when the element or the attribute is missing.
    QString Attr(const char *Name) const;
    bool HasAttr(const char *Name) const { return bool(fNode.attribute(Name)); }

private:
    TXMLDocumentPtr fDocument;
    pugi::xml_node fNode;
};

// Parses Reply (as NovitusXMLParseReply) and finds the child element Name of
// its root; a false answer when the element is missing.
TNovitusXMLAnswer NovitusXMLAnswer(const QString &Reply, const char *Name);
// An attribute of an element, empty when the element or attribute is missing.
QString NovitusXMLAttr(const pugi::xml_node &Node, const char *Name);
// The first whole packet of Reply that holds an error element, wherever it
// stands (a late reply of an earlier command may come before it); empty when
// there is none yet.
QString NovitusXMLErrorPacket(const QString &Reply);

// The printer's "dd-mm-yyyy hh:nn" (seconds, a date alone and ISO forms are
// read too); EConvertError "'text' is not a valid date and time" otherwise.
TDateTime NovitusXMLParseDateTime(const QString &Text);

} // namespace velmora
