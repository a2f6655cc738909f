/*
 * Provides the wire side of the Novitus XML driver: escaping and template filling, packet framing
 * with a CRC, byte encoding, reply completeness tests, the error catalogue, reply parsing and the
 * printer's exchange methods. Exchange writes one packet and collects the reply, and
 * DropEarlierPackets moves packets that belong to earlier commands into fStaleInput. DecodeReply
 * turns an empty reply into an error query whose code becomes a TCommandReply; SendCommand chains
 * these steps and hands the result to Conclude. CloseAnswerIn reads the same kind of error packet
 * out of stale bytes.
 */
#include "drivers/NovitusXMLWire.h"

#include "drivers/NovitusXMLPrinter.h"
#include "fiscal/FiscalTypes.h"
#include "support/CodePage.h"
#include "support/Crypt.h"
#include "support/Text.h"

#include <QDateTime>
#include <QRegularExpression>

namespace velmora {

// Replaces the five XML special characters with entities, one character at a time, so text can sit
// inside an attribute or an element. Example: a "&" becomes "&amp;" and a '"' becomes "&quot;".
QString NovitusXMLEscape(const QString &Text)
{
    QString out;
    out.reserve(Text.size());
    for (QChar c : Text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

// Copies Template, replacing each {name} with the escaped value of the first matching key. A
// placeholder with no key is copied unchanged with its braces; a '{' with no later '}' ends the
// scan and the rest is copied as is. Example: v="{x}" with x = "a<b" gives v="a&lt;b". The
// template itself is never escaped.
QString NovitusXMLCommand(const QString &Template,
                          std::initializer_list<std::pair<const char *, QString>> Values)
{
    QString out;
    out.reserve(Template.size() + 64);
    qsizetype at = 0;
    while (at < Template.size()) {
        const qsizetype open = Template.indexOf('{', at);
        // The '}' is searched only after the '{', so a '}' before any '{' stays plain text.
        const qsizetype close = open < 0 ? -1 : Template.indexOf('}', open);
        if (close < 0) {
            out += QStringView(Template).mid(at);
            break;
        }
        out += QStringView(Template).mid(at, open - at);
        const QStringView name = QStringView(Template).mid(open + 1, close - open - 1);
        bool found = false;
        for (const auto &[key, value] : Values)
            if (name == QLatin1String(key)) {
                out += NovitusXMLEscape(value);
                found = true;
                break;
            }
        if (!found)
            out += QStringView(Template).mid(open, close - open + 1);
        at = close + 1;
    }
    return out;
}

QByteArray NovitusXMLChecksum(const QByteArray &Data)
{
    // CRC32Hex counts every character outside ASCII as '?'.
    return CRC32Hex(FromWin1250(Data)).toLatin1();
}

// An empty checksum leaves the crc attribute out. Example: "<enq/>" with checksum "1A2B" gives
// <packet crc="1A2B"><enq/></packet>.
QString NovitusXMLPacket(const QString &CMD, const QByteArray &Checksum)
{
    QString packet = QStringLiteral("<packet");
    if (!Checksum.isEmpty())
        packet += QStringLiteral(" crc=\"") + QString::fromLatin1(Checksum) + '"';
    return packet + '>' + CMD + QStringLiteral("</packet>");
}

// On a network link every byte above 0x7F becomes '?', matching how the checksum counts such
// characters; otherwise the Windows-1250 bytes are kept.
QByteArray NovitusXMLWireBytes(const QString &Packet, bool Network)
{
    QByteArray bytes = ToWin1250(Packet);
    if (Network)
        for (char &c : bytes)
            if (quint8(c) > 0x7F)
                c = '?';
    return bytes;
}

QString NovitusXMLCommandTag(const QString &CMD)
{
    // The tag is the command up to and including its first space, e.g. "<info action=..." gives
    // "<info ", so "<information" would not match it. A command with no space, such as "<dle/>",
    // has no tag.
    const qsizetype space = CMD.indexOf(' ');
    return space < 0 ? QString() : CMD.left(space + 1);
}

bool NovitusXMLReplyComplete(const QString &Reply, const QString &Tag)
{
    // A match at the very first character does not count.
    if (Reply.indexOf(QLatin1String("</packet>")) <= 0)
        return false;
    // Complete when a closing packet tag and either an error element or the command's tag appear
    // past the first character. Example: "<packet><info date=\"x\"/></packet>" with tag "<info "
    // is complete; "<packet>" alone is not.
    return Reply.indexOf(QLatin1String("<error ")) > 0 || (!Tag.isEmpty() && Reply.indexOf(Tag) > 0);
}

QString NovitusXMLStripNoise(const QString &Reply)
{
    // Anything before the first "<pack" is dropped; a reply that begins with it or lacks it comes
    // back whole.
    const qsizetype at = Reply.indexOf(QLatin1String("<pack"));
    return at > 0 ? Reply.mid(at) : Reply;
}

namespace {

// One entry of the error catalogue: the printer's code and its UTF-8 text.
struct ErrorText {
    int Code;
    const char *Text;
};

// The printer's error codes and what they mean; 1078 ends with a space.
const ErrorText ErrorTable[] = {
    {1, "Nie zainicjowany zegar RTC"},
    {2, "Nieprawidłowy bajt kontrolny"},
    {3, "Nieprawidłowa ilość parametrów"},
    {4, "Nieprawidłowy parametr"},
    {5, "Błąd operacji z zegarem RTC"},
    {6, "Błąd operacji z modułem fiskalnym"},
    {7, "Nieprawidłowa data"},
    {8, "Błąd operacji – niezerowe totalizery"},
    {9, "Błąd operacji wejścia/wyjścia"},
    {11, "Nieprawidłowa ilość stawek PTU"},
    {12, "Nieprawidłowy nagłówek"},
    {13, "Nie można refiskalizować urządzenia"},
    {14, "Błędny format NIP przy próbie fiskalizacji"},
    {15, "Nieprawidłowe linie dodatkowe"},
    {16, "Nieprawidłowa nazwa towaru"},
    {17, "Nieprawidłowa ilość"},
    {18, "Nieprawidłowa stawka PTU towaru"},
    {19, "Nieprawidłowa cena towaru"},
    {20, "Nieprawidłowa wartość towaru"},
    {21, "Paragon nie został rozpoczęty"},
    {22, "Błąd operacji storno"},
    {23, "Nieprawidłowa ilość linii paragonu"},
    {25, "Nieprawidłowy tekst lub nazwa kasjera"},
    {26, "Nieprawidłowa wartość płatności"},
    {27, "Nieprawidłowa wartość całkowita"},
    {28, "Przepełnienie totalizera sprzedaży"},
    {29, "Żądanie zakończenia (pozytywnego !) trybu transakcji, w momencie kiedy nie został on jeszcze włączony"},
    {30, "Nieprawidłowa wartość płatności 2"},
    {31, "Nadmiar dodawania (przekroczenie zakresu gotówki w kasie)"},
    {32, "Ujemny stan kasy został zastąpiony zerowym"},
    {33, "Błąd napisu <zmiana> lub <kasjer> lub <numer> lub <kaucja> (np. za długi lub zawierający błędne znaki)"},
    {34, "Nieprawidłowa wartość lub tekst"},
    {35, "Zerowe totalizery sprzedaży"},
    {36, "Już istnieje zapis o tej dacie"},
    {37, "Operacja przerwana z klawiatury (przed rozpoczęciem drukowania)"},
    {38, "Nieprawidłowy nazwa"},
    {39, "Błąd oznaczenia PTU"},
    {40, "Nie zaprogramowany nagłówek"},
    {41, "Błąd napisu <numer_kasy> (za długi lub zawierający błędne znaki)"},
    {42, "Błąd napisu <numer_kasjera>"},
    {43, "Błąd napisu <numer_par>"},
    {44, "Błąd napisu <kontrahent>"},
    {45, "Błąd napisu <terminal>"},
    {46, "Błąd napisu <nazwa_karty>"},
    {47, "Błąd napisu <numer_karty>"},
    {48, "Błąd napisu <data_m>"},
    {49, "Błąd napisu <data_r>"},
    {50, "Błąd napisu <kod_autoryz>"},
    {51, "Błąd wartości <kwota>"},
    {52, "**Niepusta tablica wycen"},
    {53, "**Wartość niezgodna z wyceną"},
    {54, "**Brak wyceny leku"},
    {56, "**Błąd kwoty OPŁATA"},
    {57, "**Przepełnienie tablicy wycen"},
    {58, "Paragon offline pełny"},
    {82, "Niedozwolony rozkaz"},
    {83, "Zła wartość kaucji"},
    {84, "Przekroczona liczba wysłanych napisów"},
    {90, "Operacja tylko z kaucjami – nie można wysłać towarów"},
    {91, "Była wysłana forma płatności – nie można wysłać towarów"},
    {92, "Przepełnienie bazy towarowej"},
    {93, "Błąd anulowania formy płatności"},
    {94, "Przekroczenie maksymalnej kwoty sprzedaży"},
    {95, "Próba ponownego rozpoczęcia transakcji (drukarka w trybie transakcji)"},
    {96, "Przekroczony limit czasu na wydruk paragonu (20 minut)"},
    {97, "Blokada sprzedaży z powodu słabego akumulatora"},
    {98, "Blokada sprzedaży z powodu założonej zwory serwisowej"},
    {99, "Niedozwolony rozkaz"},
    {500, "***Zły typ paragonu"},
    {502, "***Nieznana ulga"},
    {503, "***Rabat zabroniony"},
    {1000, "Błąd inicjalizacji"},
    {1002, "Paragon jest już rozpoczęty"},
    {1003, "Brak identyfikatora stawki PTU"},
    {1004, "Nieprawidłowy rabat"},
    {1005, "Nieprawidłowe dane"},
    {1006, "Drukarka nie jest w trybie fiskalnym"},
    {1007, "Nie zaprogramowane stawki PTU"},
    {1008, "Pamięć fiskalna pełna"},
    {1009, "Nieprawidłowa suma kontrolna pamięci RAM"},
    {1010, "Nieprawidłowa suma kontrolna bazy danych"},
    {1011, "Nieprawidłowa suma kontrolna nagłówka"},
    {1012, "Nieprawidłowa suma kontrolna nazwy kasjera"},
    {1013, "Nieprawidłowa suma kontrolna numeru kasy"},
    {1014, "Nie powiodło się uaktualnienie danych"},
    {1015, "Nie zaprogramowany numer unikatowy"},
    {1016, "Brak pamięci fiskalnej"},
    {1017, "Brak mechanizmu drukującego"},
    {1018, "Brak wyświetlacza"},
    {1019, "Pamięć fiskalna została wymieniona"},
    {1021, "Urządzenie jest w trybie tylko do odczytu"},
    {1022, "Nierozpoznany rozkaz"},
    {1023, "Nieprawidłowy rozkaz"},
    {1024, "Nieprawidłowy zakres raportu"},
    {1025, "Brak danych raportu w podanym zakresie"},
    {1026, "Przepełnienie bufora transmisji"},
    {1027, "Niezakończony tryb fiskalny"},
    {1028, "Uszkodzenie pamięci fiskalnej"},
    {1029, "Przekroczony limit ograniczeń pamięci fiskalnej"},
    {1030, "Uszkodzona mapa pamięci fiskalnej"},
    {1031, "Rozkaz wysłany w niewłaściwym trybie"},
    {1032, "Nieprawidłowy wskaźnik ramki"},
    {1033, "*Pamięć fiskalna jest zajęta"},
    {1034, "Drukarka fiskalna jest zajęta"},
    {1037, "Brak papieru"},
    {1046, "Brak danych"},
    {1054, "Brak dostępu"},
    {1070, "Błąd graficznego nagłówka wydruku"},
    {1073, "Błąd grafik wydruku"},
    {1075, "Nieprawidłowa grafika"},
    {1076, "Grafika już zaprogramowana"},
    {1078, "Błąd transakcji SQL "},
    {1079, "Pamięć na reklamy pełna"},
    {1083, "Reklama w użyciu"},
    {1085, "Niezgodność daty/czasu z ostatnim zapisem w PF"},
    {1086, "Błąd obsługi wydruku"},
    {1088, "Brak pamięci chronionej"},
    {1089, "Błąd pamięci chronionej"},
    {1090, "Brak miejsca w pliku wymiany"},
    {1091, "Błąd bazy spisu treści"},
    {1092, "Brak pozycji na paragonie"},
    {1093, "Błąd stanu statusu procesów"},
    {1094, "Błąd konfiguracji harmonogramów"},
    {1095, "Błąd fiskalizacji"},
    {1096, "Błąd połączenia z TPM"},
    {1097, "Błąd serwera DNS"},
    {1098, "Brak/błędny numer NIP nabywcy"},
    {1099, "Błąd zapisu pamięci chronionej"},
    {1100, "Blokada sprzedaży"},
    {1101, "Brak danych nabywcy"},
    {1102, "Błąd dostępu do pamięci chronionej"},
    {1103, "Brak certyfikatów w MK"},
    {1104, "Brak nazwy nabywcy"},
    {1105, "Błędna suma kontrolna programu/programu PF"},
    {1106, "Brak aktualizacji do pobrania"},
    {1107, "Brak aktualizacji do zainstalowania"},
    {1108, "Brak podłączonego zasilania"},
    {1109, "Błąd numeru faktury"},
    {1110, "Błąd zapisu certyfikatów"},
    {1111, "Osiągnięto limit zerowań RAM"},
    {1112, "Proces fiskalizacji zakończony"},
    {1113, "Proces fiskalizacji niezakończony"},
    {1114, "Błąd zapisu do pamięci fiskalnej"},
    {1115, "Narzut zabroniony"},
    {1116, "Wykonaj zaległy raport dobowy"},
    {1117, "Obniżka/narzut zabroniony"},
    {1118, "Osiągnięto maksymalną liczbę pozycji biletowych"},
    {1119, "Wydruk z pamięci chronionej jest otwarty"},
    {1120, "Wydruk z pamięci chronionej nie jest otwarty"},
    {9999, "Błąd krytyczny"},
};

bool InTableRange(int Code)
{
    // Codes in these ranges are looked up in the table, even those it lacks;
    // NovitusXMLErrorMessage then falls back to the printer's own value text.
    return (Code >= 1 && Code <= 99) || (Code >= 500 && Code <= 503) || (Code >= 1000 && Code <= 1120)
        || Code == 9999;
}

} // namespace

const QMap<int, QString> &NovitusXMLErrorTexts()
{
    // Built once, on the first call; each text gets its code in parentheses in front, so code 7
    // gives "(7) " followed by its table text.
    static const QMap<int, QString> texts = [] {
        QMap<int, QString> m;
        for (const ErrorText &e : ErrorTable)
            m.insert(e.Code, QStringLiteral("(%1) ").arg(e.Code) + QString::fromUtf8(e.Text));
        return m;
    }();
    return texts;
}

QString NovitusXMLErrorMessage(int Code, const QString &ValueText)
{
    // Three cases: a code in the table ranges gives its catalogue text, or ValueText when the
    // table lacks it; 254 has its own fixed text; any other code gives the number with a fixed
    // suffix. Example: 10 lies in 1..99 but is not in the table, so ValueText comes back; 300
    // gives "300: " plus the suffix.
    if (InTableRange(Code))
        return NovitusXMLErrorTexts().value(Code, ValueText);
    if (Code == 254)
        return QStringLiteral("Rozkaz nie został rozpoznany");
    return QString::number(Code) + QStringLiteral(": Niewykryty kod błędu.");
}

int NovitusXMLErrorCode(const QString &ValueText)
{
    bool ok = false;
    // Decimal only; text that is not a whole number gives 0, which the callers treat as no error.
    const int code = ValueText.toInt(&ok, 10);
    return ok ? code : 0;
}

TXMLDocumentPtr NovitusXMLParseReply(const QString &Reply)
{
    // Any parse exception becomes an EFiscalError naming the reason and, when the report has one,
    // the character position, plus at most the first 200 characters of the reply.
    try {
        return TXML::CreateFromString(Reply);
    } catch (const std::exception &e) {
        // The printer's answer is broken: a clear error.
        const QString report = QString::fromUtf8(e.what());
        // Static so the patterns compile once; when the report has no "Reason:" line the whole
        // trimmed report is used.
        static const QRegularExpression reason(QStringLiteral("Reason:\\s*([^\\r\\n]*)"));
        static const QRegularExpression position(QStringLiteral("FilePos:\\s*(\\d+)"));
        const auto r = reason.match(report);
        const auto p = position.match(report);
        QString why = r.hasMatch() ? r.captured(1).trimmed() : report.trimmed();
        if (p.hasMatch())
            why += QStringLiteral(", znak ") + p.captured(1);
        throw EFiscalError(QStringLiteral("Odpowiedź drukarki nie jest poprawnym XML (%1): %2")
                               .arg(why, Reply.left(200)));
    }
}

QString TNovitusXMLAnswer::Attr(const char *Name) const
{
    return NovitusXMLAttr(fNode, Name);
}

TNovitusXMLAnswer NovitusXMLAnswer(const QString &Reply, const char *Name)
{
    // The parsed document moves into the answer together with the node, so the node stays valid as
    // long as the answer lives.
    TXMLDocumentPtr document = NovitusXMLParseReply(Reply);
    if (!document)
        return {};
    // Only a direct child of the root element is taken; without one the node is empty.
    const pugi::xml_node node = document->DocumentElement().child(Name);
    return TNovitusXMLAnswer(std::move(document), node);
}

QString NovitusXMLErrorPacket(const QString &Reply)
{
    // Finds the first "<error", then the nearest "<packet" before it and the first "</packet>"
    // after it, and returns that packet whole; if any of the three is missing the result is empty.
    const qsizetype error = Reply.indexOf(QLatin1String("<error"));
    if (error < 0)
        return {};
    const qsizetype begin = Reply.lastIndexOf(QLatin1String("<packet"), error);
    const QLatin1String endTag("</packet>");
    const qsizetype end = Reply.indexOf(endTag, error);
    if (begin < 0 || end < 0)
        return {};
    return Reply.mid(begin, end + endTag.size() - begin);
}

QString NovitusXMLAttr(const pugi::xml_node &Node, const char *Name)
{
    // A missing attribute yields an empty string.
    return QString::fromUtf8(Node.attribute(Name).value());
}

TDateTime NovitusXMLParseDateTime(const QString &Text)
{
    static const char *const formats[] = {
        "dd-MM-yyyy hh:mm", "dd-MM-yyyy hh:mm:ss", "dd-MM-yyyy", "yyyy-MM-dd hh:mm:ss",
        "yyyy-MM-dd hh:mm", "yyyy-MM-dd", "dd.MM.yyyy hh:mm", "dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy",
    };
    // The text is trimmed, tried against each format in order, then as ISO 8601; with no match
    // EConvertError quotes the untrimmed text.
    const QString text = Text.trimmed();
    for (const char *f : formats) {
        const QDateTime dt = QDateTime::fromString(text, QLatin1String(f));
        if (dt.isValid())
            return ToTDateTime(dt);
    }
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid())
        return ToTDateTime(iso);
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(Text).toStdString());
}

// ---- the exchange ----

QByteArray TvlNovitusXMLPrinter::Checksum(const QByteArray &Data)
{
    // Delegates to NovitusXMLChecksum over the Windows-1250 bytes that Exchange hands in.
    return NovitusXMLChecksum(Data);
}

QString TvlNovitusXMLPrinter::Exchange(const QString &CMD, bool Wait, bool ErrorQuery)
{
    // Sends CMD framed with a checksum of the command alone and logs both directions. With Wait it
    // reads until the reply is complete or WaitMore gives up; ErrorQuery makes a whole error
    // packet the test, since the error query's answer need not hold the command's tag.
    const QString tag = NovitusXMLCommandTag(CMD);
    const QString packet = NovitusXMLPacket(CMD, Checksum(ToWin1250(CMD)));
    DoLog(packet);
    WriteData(NovitusXMLWireBytes(packet, Network()));

    QString reply;
    if (!Wait) {
        // A printing command gets no answer in silent mode: take what is
        // there and let the error query do the waiting. Over TCP a read
        // would otherwise block for its whole time-out on every line.
        if (InputCount() > 0)
            reply = FromWin1250(ReadUntil(0, 255));
    } else {
        // pass and received carry the waiting state across rounds and are handed to WaitMore with
        // each chunk's size.
        int pass = 0;
        qint64 received = 0;
        for (;;) {
            const QByteArray chunk = ReadUntil(0, 255);
            reply += FromWin1250(chunk);
            const bool complete = ErrorQuery ? !NovitusXMLErrorPacket(reply).isEmpty()
                                             : NovitusXMLReplyComplete(reply, tag);
            if (complete)
                break;
            if (!WaitMore(chunk.size(), pass, received, QStringLiteral("Novitus XML SendCommand: "),
                          !Network()))
                break;
        }
    }
    // Noise is stripped in both modes; earlier packets are dropped only when waiting.
    reply = NovitusXMLStripNoise(reply);
    DoLog(reply);
    if (Wait)
        reply = DropEarlierPackets(reply, ErrorQuery ? QString() : tag);
    return reply;
}

// Packets that came before the answer to this command (late answers of
// commands before it) are not its answer: kept aside, they may tell what
// became of a close whose answer came too late.
QString TvlNovitusXMLPrinter::DropEarlierPackets(const QString &Reply, const QString &Tag)
{
    // Ours: the first packet of the command's tag, else the last error
    // packet (the answer to the error query comes after any late one).
    const QLatin1String end("</packet>");
    qsizetype tagged = -1, error = -1;
    // Each packet runs from the end of the one before, so bytes before the first packet count as
    // part of it.
    for (qsizetype from = 0;;) {
        const qsizetype stop = Reply.indexOf(end, from);
        if (stop < 0)
            break;
        const QString packet = Reply.mid(from, stop + end.size() - from);
        if (tagged < 0 && !Tag.isEmpty() && packet.contains(Tag))
            tagged = from;
        if (packet.contains(QLatin1String("<error")))
            error = from;
        from = stop + end.size();
    }
    const qsizetype ours = tagged >= 0 ? tagged : error;
    // Reply comes back unchanged when no packet is ours or ours is already first. Example: an
    // error packet followed by "<packet><info .../></packet>" with tag "<info " sends the error
    // packet to fStaleInput and returns the info packet.
    if (ours <= 0)
        return Reply;
    const QString stale = Reply.left(ours);
    DoLog(QStringLiteral("Discarded: ") + stale);
    // Stored as Windows-1250 bytes, the form CloseAnswerIn takes.
    fStaleInput += ToWin1250(stale);
    return Reply.mid(ours);
}

QString TvlNovitusXMLPrinter::SendCommand(const QString &CMD, bool Wait)
{
    // Each command of this driver runs through here: Exchange, then DecodeReply, then Conclude
    // with a callback that cancels whichever document fInvoice names.
    const TCommandReply reply = DecodeReply(Exchange(CMD, Wait));
    return Conclude(reply, [this] { CancelDocument(); });
}

// The close goes out in silent mode; the error query after it is what a
// late answer holds.
TCommandReply TvlNovitusXMLPrinter::CloseAnswerIn(const QByteArray &Stale)
{
    // Stale bytes without an error packet give Silent with an empty text; a parse failure does the
    // same instead of throwing.
    const QString packet = NovitusXMLErrorPacket(FromWin1250(Stale));
    if (packet.isEmpty())
        return TCommandReply::Silent({});
    try {
        const TNovitusXMLAnswer error = NovitusXMLAnswer(packet, "error");
        const QString value = error ? error.Attr("value") : QString();
        // An empty or non-numeric value counts as 0 and gives Done.
        const int code = value.isEmpty() ? 0 : NovitusXMLErrorCode(value);
        if (code != 0)
            return TCommandReply::Refused(code, NovitusXMLErrorMessage(code, value));
        return TCommandReply::Done();
    } catch (const std::exception &) {
        return TCommandReply::Silent({});
    }
}

TCommandReply TvlNovitusXMLPrinter::DecodeReply(const QString &Reply)
{
    // A reply is the command's answer; without one, the printer's error
    // query tells what the command did.
    if (!Reply.isEmpty())
        return TCommandReply::Done(Reply);
    // ErrorQuery is true, so reading goes on until a whole error packet has arrived.
    const QString answer = Exchange(NovitusXMLErrorQuery, true, true);
    // No answer to the error query: whether the command was carried out is
    // unknown, so it must not pass for done.
    if (answer.isEmpty())
        return TCommandReply::Silent(QStringLiteral("Transmission error"));
    const QString packet = NovitusXMLErrorPacket(answer);
    // An answer without an error packet is logged and taken as done.
    if (packet.isEmpty()) {
        DoLog(QStringLiteral("No error element in the reply"));
        return TCommandReply::Done();
    }
    // A broken packet makes NovitusXMLAnswer throw EFiscalError, which this method does not catch.
    const TNovitusXMLAnswer error = NovitusXMLAnswer(packet, "error");
    const QString value = error ? error.Attr("value") : QString();
    const int code = value.isEmpty() ? 0 : NovitusXMLErrorCode(value);
    // A code of zero means the command went through.
    if (code != 0)
        return TCommandReply::Refused(code, NovitusXMLErrorMessage(code, value));
    return TCommandReply::Done();
}

} // namespace velmora
