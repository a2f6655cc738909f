/*
 * Builds and reads the Thermal printer wire: it frames commands between ESC 'P' and ESC '\',
 * computes the XOR check value, cuts replies down to their data, maps error codes to catalogue
 * text and pulls fields out of status and report replies. The free functions are pure and feed
 * TvlThermalPrinter's exchange. SendCommand appends the check value, and Transact frames and
 * writes the command, then reads until a whole frame has arrived. Every command is followed by a
 * "23#s" error query, and its code decides whether the command is done, refused or silent.
 * Transact keeps the text before '#' of the last reply in fLastReplyPrefix.
 */
#include "drivers/ThermalWire.h"

#include "drivers/ThermalPrinter.h"
#include "fiscal/Reports.h"
#include "support/CodePage.h"
#include "support/Text.h"

#include <QTcpSocket>
#include <cmath>

namespace velmora {


namespace {

constexpr char CR = '\r';

// The printer's error texts as "code=text".
const char *const ThermalErrorEntries[] = {
    "1=(1) Nie zainicjowany zegar RTC",
    "2=(2) Błąd bajtu kontrolnego",
    "3=(3) Zła liczba parametrów",
    "4=(4) Błąd danych w parametrze rozkazu",
    "5=(5) Błąd operacji z zegarem RTC",
    "6=(6) Błąd operacji z modułem fiskalnym",
    "7=(7) Błędna data (niepoprawna lub wcześniejsza od ostatniego zapisu)",
    "8=(8) Błąd operacji – Należy wykonać raport dobowy (niezerowe totalizery !)",
    "9=(9) Błąd operacji wejścia/wyjścia",
    "11=(11) Błędna liczba stawek PTU",
    "12=(12) Błędny nagłówek",
    "13=(13) Nie można zmienić stawek PTU ani nagłówka w trybie fiskalnym",
    "14=(14) Błędne hasło lub brak uprawnień",
    "16=(16) Błędna nazwa towaru (pusta lub za długa)",
    "17=(17) Błędna ilość towaru",
    "18=(18) Błędne oznaczenie stawki PTU (lub brak),  próba sprzedaży w stawce nieaktywnej lub próba "
    "sprzedaży towaru zablokowanego. Prawdopdobnie produkt był już wcześniej drukowany w innej stawce PTU.",
    "19=(19) Błędna cena towaru",
    "20=(20) Błędna wartość pozycji (niezgodna z ilością i ceną)",
    "21=(21) Sekwencja odebrana przez drukarkę przy wyłączonym trybie transakcji,",
    "22=(22) Błąd operacji storno (brak pozycji do anulowania)",
    "23=(23) Błędna liczba pozycji w transakcji",
    "24=(24) Przepełnienie bufora drukarki",
    "25=(25) Błędny kod terminala/ kasjera (zła długość lub format) lub błędna treść dodatkowych linii",
    "26=(26) Błędna kwota wpłaty gotówki",
    "27=(27) Błędna suma całkowita transakcji",
    "28=(28) Przepełnienie totalizera",
    "29=(29) Żądanie zakończenia transakcji bez żadnej sprzedaży",
    "30=(30) Błędna kwota płatności",
    "31=(31) Przepełnienie kwoty gotówki w kasie",
    "32=(32) Kwota wypłaty większa od stanu gotówki w kasie",
    "33=(33) Błędny napis zmiany, kasjera lub numeru kasy",
    "34=(34) Błąd wartości zerowej",
    "35=(35) Zerowy stan totalizerów",
    "36=(36) Raport dobowy za ten dzień został już wykonany",
    "37=(37) Operacja przerwana z klawiatury",
    "38=(38) Błędna nazwa (niedozwolone znaki)",
    "39=(39) Błędne oznaczenie stawki PTU w rozkazie",
    "40=(40) Brak nagłówka w pamięci drukarki",
    "41=(41) Błąd rozkazu wyświetlacza",
    "42=(42) Błędny tekst dla wyświetlacza",
    "43=(43) Błędna kwota rabatu lub narzutu",
    "44=(44) Błędne dane opakowania zwrotnego",
    "45=(45) Błędna kwota kaucji",
    "46=(46) Błędna forma płatności",
    "47=(47) Niezgodna liczba form płatności",
    "48=(48) Brak wymaganej formy płatności",
    "49=(49) Suma płatności mniejsza od kwoty do zapłaty",
    "50=(50) Przekroczona liczba linii dodatkowych",
    "51=(51) Błędny kod kreskowy lub numer systemowy",
    "82=(82) Błąd komunikacji z wyświetlaczem klienta",
    "83=(83) Przekroczony czas oczekiwania na wyświetlacz",
    "90=(90) Transakcja zawiera wyłącznie opakowania",
    "91=(91) Przekroczona liczba pozycji paragonu",
    "92=(92) Przepełnienie bazy towarowej",
    "93=(93) Błąd pamięci RAM",
    "94=(94) Przekroczony limit kwoty transakcji",
    "95=(95) Próba ponownego rozpoczęcia transakcji (drukarka w trybie transakcji)",
    "96=(96) Błąd bazy towarowej drukarki",
    "97=(97) Towar zablokowany w innej stawce PTU",
    "98=(98) Błąd zapisu do pamięci chronionej",
    "99=(99) Niedozwolony rozkaz",
    "254=(254) Rozkaz nie został rozpoznany",
    "500=(500) Przekroczony czas oczekiwania na odpowiedź drukarki",
    "502=(502) Błąd transmisji danych",
    "503=(503) Port komunikacyjny jest niedostępny",
    "1000=(1000) Błąd wewnętrzny drukarki",
    "1002=(1002) Błąd odczytu pamięci fiskalnej",
    "1003=(1003) Błąd zapisu do pamięci fiskalnej",
    "1004=(1004) Brak pamięci fiskalnej",
    "1005=(1005) Pamięć fiskalna jest zapełniona",
    "1006=(1006) Drukarka nie jest w trybie fiskalnym",
    "1007=(1007) Nie zaprogramowane stawki PTU",
    "1008=(1008) Nie zaprogramowany numer NIP podatnika",
    "1009=(1009) Nie zaprogramowany numer unikatowy drukarki",
    "1010=(1010) Drukarka w trybie tylko do odczytu",
    "1011=(1011) Przekroczona liczba zmian stawek PTU",
    "1012=(1012) Przekroczona liczba zerowań pamięci RAM",
    "1013=(1013) Błąd sumy kontrolnej pamięci RAM",
    "1014=(1014) Błąd sumy kontrolnej pamięci programu",
    "1015=(1015) Rozładowana bateria podtrzymania pamięci",
    "1016=(1016) Zbyt niskie napięcie zasilania",
    "1017=(1017) Awaria mechanizmu drukującego",
    "1018=(1018) Podniesiona dźwignia głowicy drukującej",
    "1019=(1019) Przegrzana głowica drukująca",
    "1021=(1021) Błąd noża obcinającego papier",
    "1022=(1022) Otwarta pokrywa drukarki",
    "1023=(1023) Błąd pamięci kopii elektronicznej",
    "1024=(1024) Brak nośnika kopii elektronicznej",
    "1025=(1025) Nośnik kopii elektronicznej jest zapełniony",
    "1026=(1026) Przepełnienie bufora transmisji",
    "1027=(1027) Błąd parzystości transmisji",
    "1028=(1028) Błąd ramki transmisji",
    "1029=(1029) Przekroczony czas oczekiwania na dane",
    "1030=(1030) Błędna długość rozkazu",
    "1031=(1031) Rozkaz niedozwolony w trybie szkoleniowym",
    "1032=(1032) Rozkaz niedozwolony w trybie serwisowym",
    "1033=(1033) Wymagany przegląd serwisowy drukarki",
    "1034=(1034) Drukarka zablokowana – wymagana interwencja serwisu",
    "1037=(1037) Brak papieru",
    "1046=(1046) Kończy się papier",
    "1054=(1054) Brak zgody na wydruk kopii dokumentu",
    "1070=(1070) Błędny numer kasy",
    "1073=(1073) Błędny identyfikator kasjera",
    "1075=(1075) Kasjer nie jest zalogowany",
    "1076=(1076) Zalogowany jest już inny kasjer",
    "1078=(1078) Błędny numer zmiany",
    "1079=(1079) Zmiana nie została zamknięta",
    "1083=(1083) Brak pozycji do wydruku",
    "1085=(1085) Niezgodność daty/czasu z ostatnim zapisem w PF",
    "1086=(1086) Data lub czas wcześniejsze od ostatniego dokumentu",
    "1088=(1088) Błędna forma płatności faktury",
    "1089=(1089) Błędny termin płatności faktury",
    "1090=(1090) Błędna liczba kopii faktury",
    "1091=(1091) Błędny numer faktury",
    "1092=(1092) Za długa nazwa nabywcy",
    "1093=(1093) Za długi adres nabywcy",
    "1094=(1094) Brak nazwy nabywcy",
    "1095=(1095) Błędna data sprzedaży",
    "1096=(1096) Błędne dane sprzedawcy na fakturze",
    "1097=(1097) Błędne dane odbiorcy faktury",
    "1098=(1098) Brak/błędny numer NIP nabywcy",
    "1099=(1099) Faktura niedozwolona w tym trybie pracy",
    "1100=(1100) Przekroczona liczba linii opisu faktury",
    "1101=(1101) Błędna linia opisu faktury",
    "1102=(1102) Błędny numer rachunku bankowego",
    "1103=(1103) Błędny rabat lub narzut pozycji",
    "1104=(1104) Błędna jednostka miary",
    "1105=(1105) Błędny kod towaru (PLU)",
    "1106=(1106) Błędny opis towaru",
    "1107=(1107) Rabat przekracza wartość pozycji",
    "1108=(1108) Błędna stawka rabatu procentowego",
    "1109=(1109) Błędna waluta płatności",
    "1110=(1110) Błędny kurs waluty",
    "1111=(1111) Błędna kwota reszty",
    "1112=(1112) Błędna kwota wydana w walucie obcej",
    "1113=(1113) Przekroczona liczba walut",
    "1114=(1114) Błędny numer kolejny dokumentu",
    "1115=(1115) Błędny znak kontrolny numeru dokumentu",
    "1116=(1116) Wykonaj zaległy raport dobowy",
    "1117=(1117) Przekroczony czas od ostatniego raportu dobowego",
    "1118=(1118) Brak połączenia z repozytorium",
    "1119=(1119) Błąd wysyłki danych do repozytorium",
    "1120=(1120) Zaległa wysyłka danych do repozytorium",
    "9999=(9999) Błąd krytyczny",
};

QString Dec2(double Value)
{
    return FormatDecimal(2, Value);
}

// Splits at Sep keeping empty fields.
QStringList Fields(const QString &Text, QChar Sep)
{
    // KeepEmptyParts keeps positions fixed: in "a//b" the empty middle still counts, so indexes
    // such as field 16 of a status reply stay right.
    return Text.split(Sep, Qt::KeepEmptyParts);
}

// Text after the first '/', or all of it when there is none.
QString AfterFirstSlash(const QString &Reply)
{
    // indexOf returns -1 when there is no '/', and -1 + 1 = 0 makes mid return the whole reply.
    return Reply.mid(Reply.indexOf('/') + 1);
}

} // namespace

// ---------------------------------------------------------------- frame

QByteArray ThermalFrame(const QByteArray &Command)
{
    // The command bytes go between the two-byte opener and closer unchanged, with no escaping, so
    // command text must not itself hold ESC; ThermalSafeText removes it.
    return QByteArray("\x1BP", 2) + Command + QByteArray("\x1B\\", 2);
}

bool ThermalReplyComplete(const QByteArray &Reply)
{
    // The search for the closer starts at index 1, past the opener's ESC; byte 1 is 'P', so a
    // closer can only be found after the opener.
    return Reply.startsWith(QByteArray("\x1BP", 2)) && Reply.indexOf(QByteArray("\x1B\\", 2), 1) >= 1;
}

QByteArray ThermalSkipNoise(const QByteArray &Reply)
{
    // When there is no opener, or it is already at index 0, the bytes come back as they are; a
    // reply without any opener stays incomplete and Transact keeps reading.
    const qsizetype start = Reply.indexOf(QByteArray("\x1BP", 2));
    return start > 0 ? Reply.mid(start) : Reply;
}

QByteArray ThermalCutReply(const QByteArray &Reply, QString &Prefix)
{
    // Worked example: "ESC P 1#Xdata ESC \" becomes "1#Xdata ESC \" once the opener is dropped,
    // and Prefix is "1"; removing three bytes leaves "data ESC \", and chopping two leaves "data".
    QByteArray r = Reply.mid(2);
    const qsizetype hash = r.indexOf('#');
    Prefix = hash < 0 ? QString() : FromWin1250(r.left(hash));
    // Exactly three bytes are removed whatever the prefix length, so the head must be three bytes
    // ("1#X", "10#") for the data to start in the right place.
    r.remove(0, 3);
    r.chop(2);
    return r;
}

// ---------------------------------------------------------------- check value

quint8 ThermalXor(const QByteArray &Data)
{
    // Starting from 0xFF means an empty command yields 0xFF; since every byte is folded in with
    // XOR, the order of the bytes does not change the result.
    quint8 x = 0xFF;
    for (char c : Data)
        x ^= quint8(c);
    return x;
}

QByteArray ThermalChecksum(const QByteArray &Data)
{
    // Base 16 gives at most two digits for a byte; rightJustified pads a value such as 0x0A to
    // "0A", where EmarChecksum gives "A".
    return QByteArray::number(ThermalXor(Data), 16).toUpper().rightJustified(2, '0');
}

QByteArray EmarChecksum(const QByteArray &Data)
{
    return QByteArray::number(ThermalXor(Data), 16).toUpper();
}

// ---------------------------------------------------------------- errors

const std::map<int, QString> &ThermalErrorTexts()
{
    // Built once, on the first call; C++ initialises a function-local static exactly once even
    // when several threads call at the same time.
    static const std::map<int, QString> texts = [] {
        std::map<int, QString> m;
        for (const char *entry : ThermalErrorEntries) {
            const QString e = QString::fromUtf8(entry);
            const qsizetype eq = e.indexOf('=');
            // Each entry is split at its first '=': the left part becomes the integer key and the
            // rest, "(code) text", the value; emplace keeps the first entry if a key repeats.
            m.emplace(e.left(eq).toInt(), e.mid(eq + 1));
        }
        return m;
    }();
    return texts;
}

bool ThermalErrorLookedUp(int Code)
{
    // Catalogue codes outside these ranges and cases, such as 254 and 9999, are not looked up, so
    // ThermalErrorMessage reports them as undetected.
    if ((Code >= 1 && Code <= 99) || (Code >= 1002 && Code <= 1034) || (Code >= 1088 && Code <= 1120))
        return true;
    switch (Code) {
    case 500: case 502: case 503: case 1000: case 1037: case 1046: case 1054: case 1070:
    case 1073: case 1075: case 1076: case 1078: case 1079: case 1083: case 1085: case 1086:
        return true;
    default:
        return false;
    }
}

QString ThermalErrorMessage(int Code)
{
    const QString head = QString::number(Code) + QStringLiteral(": ");
    if (!ThermalErrorLookedUp(Code))
        return head + QStringLiteral("Niewykryty kod błędu.");
    const auto &texts = ThermalErrorTexts();
    const auto it = texts.find(Code);
    // A code that passes ThermalErrorLookedUp but has no catalogue entry, such as 10, yields only
    // the "10: " head.
    return it == texts.end() ? head : head + it->second;
}

int ThermalParseErrorCode(const QString &Reply)
{
    bool ok = false;
    // section takes the text before the first ';', or the whole reply when there is none; a
    // non-numeric or empty first field makes ok false and gives -1.
    const int code = Reply.section(';', 0, 0).toInt(&ok, 10);
    return ok ? code : -1;
}

QString ThermalLine(const QString &Text)
{
    QString out = Text;
    // Only CR, LF and TAB are stripped; other control bytes are left to ThermalSafeText.
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    out.remove(QLatin1Char('\t'));
    return out;
}

QString ThermalSafeText(const QString &Text)
{
    QString out;
    out.reserve(Text.size());
    // Everything below 0x20 goes, which covers ESC, TAB, LF and CR, together with U+02D9; every
    // other character is kept.
    for (QChar c : Text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x02D9)
            out += c;
    return out;
}

// ---------------------------------------------------------------- reply fields

QStringList ThermalParseTaxRates(const QString &Reply)
{
    // The rates start after the first '/' of the reply and are '/'-separated, one per tax letter.
    const QStringList fields = Fields(AfterFirstSlash(Reply), '/');
    QStringList rates;
    // The result always has seven entries; a position past the end of the reply is treated as an
    // empty field.
    for (int i = 0; i < 7; ++i) {
        QString r = i < fields.size() ? fields[i] : QString();
        // Only one leading character is removed, and "0.00" is excluded so it does not turn into
        // ".00".
        if (!r.contains('.'))
            r += QStringLiteral(".00");
        else if (r != QLatin1String("0.00") && r.startsWith('0'))
            r.remove(0, 1);
        rates << r;
    }
    return rates;
}

std::optional<QString> ThermalCashField(const QString &Reply)
{
    const QStringList fields = Fields(AfterFirstSlash(Reply), '/');
    // Fewer than 16 fields means the reply has no cash field; nullopt lets callers tell that apart
    // from an empty field.
    if (fields.size() < 16)
        return std::nullopt;
    return fields[15];
}

QString ThermalReceiptId(const QString &Reply)
{
    const QStringList parts = Fields(Reply, ';');
    // Without any ';' the id is the first '/' field minus its first character.
    if (parts.size() == 1)
        return Fields(Reply, '/').first().mid(1);
    // Otherwise the id is the eighth '/' subfield of the fifth ';' field; any missing level gives
    // an empty id.
    if (parts.size() < 5)
        return {};
    const QStringList sub = Fields(parts[4], '/');
    return sub.size() >= 8 ? sub[7] : QString();
}

bool ThermalInTransaction(const QString &Reply)
{
    const qsizetype hash = Reply.indexOf('#');
    // A '#' that is missing (-1) or at index 0 leaves nothing to read, so the printer is taken as
    // outside a transaction.
    if (hash < 1)
        return false;
    // The first character is skipped before splitting, so fields[1] is the second ';' field of the
    // status.
    const QStringList fields = Fields(Reply.mid(1, hash - 1), ';');
    return fields.size() >= 2 && fields[1].compare(QLatin1String("1"), Qt::CaseInsensitive) == 0;
}

double ThermalParseAmount(const QString &Text)
{
    QString t = Text.trimmed();
    t.replace(',', '.');
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || t.isEmpty() || !std::isfinite(v))
        throw EFiscalError(QStringLiteral("'%1' is not a valid floating point value").arg(Text));
    return v;
}

std::unique_ptr<TFiscalDailyReport> ThermalParseDailyRecord(const QString &Record,
                                                            const QStringList &TaxRates)
{
    auto report = std::make_unique<TFiscalDailyReport>();
    // The head is the text before the first '/', then cut to what follows its first 'X'; without
    // either the head is empty and every field reads 0.
    const qsizetype slash = Record.indexOf('/');
    QString head = slash < 0 ? QString() : Record.left(slash);
    const qsizetype x = head.indexOf('X');
    head = x < 0 ? QString() : head.mid(x + 1);
    const QStringList f = Fields(head, ';');
    // Fields are numbered from 1; a missing field, or one toInt cannot read, gives 0.
    auto field = [&](int n) { return n <= f.size() ? f[n - 1].trimmed().toInt() : 0; };

    // Fields 1 to 6 are year, month, day, hour, minute and second; an invalid combination, as from
    // an empty head, sets date 0 for the report date and both range ends.
    const QDateTime when(QDate(field(1), field(2), field(3)), QTime(field(4), field(5), field(6)));
    const TDateTime date = when.isValid() ? ToTDateTime(when) : 0;
    report->SetNo(QString());
    report->SetDate(date);
    report->SetReportDateFrom(date);
    report->SetReportDateTo(date);
    report->SetReceiptCount(field(7));
    report->SetCanceledRecepitCount(field(8));
    // Field 9 is not read; field 10 is widened to 64 bits before the multiplication, so a large
    // count cannot overflow int.
    report->SetCanceledRecepitValue(Currency::FromRaw(int64_t(field(10)) * 100));

    const QStringList tail = slash < 0 ? QStringList() : Fields(Record.mid(slash + 1), '/');
    Currency sale, tax;
    for (int i = 0; i < 7; ++i) {
        TTotalizer *t = report->Totalizers().Add();
        t->SetName(TaxLetters[i]);
        bool ok = false;
        double rate = i < TaxRates.size() ? TaxRates[i].toDouble(&ok) : 0;
        // The printer marks tax-free and unused letters with 100 and above.
        if (!ok || rate >= 100)
            rate = 0;
        t->SetRate(rate);
        bool saleOk = false;
        // Each '/' field after the head is the sale of one letter, with ',' accepted as the
        // decimal point; an unreadable or missing value counts as 0.
        const double value = i < tail.size() ? QString(tail[i]).replace(',', '.').toDouble(&saleOk) : 0;
        t->SetReceiptSale(Currency::FromDouble(saleOk ? value : 0));
        // Tax is the rate as a percentage of the stored sale: a rate of 23 on a sale of 100 gives
        // 23.
        t->SetReceiptTax(Currency::FromDouble(rate / 100.0 * t->ReceiptSale().ToDouble()));
        sale += t->ReceiptSale();
        // The report totals sum all seven totalizers, so a letter with rate 0 adds its sale but no
        // tax.
        tax += t->ReceiptTax();
    }
    report->SetReceiptSale(sale);
    report->SetReceiptTax(tax);
    return report;
}

// ---------------------------------------------------------------- commands

QString ThermalPaymentCode(TPaymentMethod Method)
{
    // Indexed directly by the enum value, so the order of TPaymentMethod must match this table;
    // two methods share code "6".
    static const char *const codes[] = {"0", "1", "2", "3", "5", "6", "6", "4"};
    return QString::fromLatin1(codes[int(Method)]);
}

QString ThermalReportCode(TReportKind Kind)
{
    // Indexed by the TReportKind value; the table order must follow the enum.
    static const char *const codes[] = {"2", "4", "5", "26", "28", "30"};
    return QString::fromLatin1(codes[int(Kind)]);
}

bool ThermalFullPaymentVersion(const QString &Version)
{
    // A case-insensitive substring match, so any version text that contains one of these marks
    // qualifies.
    for (const char *mark : {"fv ej", "hs fv ej", "emar tempo", "temo hs"})
        if (Version.contains(QLatin1String(mark), Qt::CaseInsensitive))
            return true;
    return false;
}

QString ThermalPeriodicalReportHead(const QDate &From, const QDate &To)
{
    // Years are written as their distance from 2000, taken with abs; months and days have no
    // padding, and ";0#o" ends the head.
    return QStringLiteral("%1;%2;%3;%4;%5;%6;0#o")
        .arg(std::abs(From.year() - 2000)).arg(From.month()).arg(From.day())
        .arg(std::abs(To.year() - 2000)).arg(To.month()).arg(To.day());
}

QString ThermalCloseCommand(const TThermalCloseData &d)
{
    // A full-payment printer sets the paid flag when the payments sum above zero; any other
    // printer sets it only on a retry with cash above zero. amountA below follows the same rule.
    const bool paidFlag = d.Full ? d.PaymentsTotal > 0 : (!d.First && d.CashTotal > 0);
    // With no payments, no containers and no change, the header reads "0;3;1;0;0;0;0;0;0;0;0;$y".
    QString c = QStringLiteral("0;3;1;0;0;");
    // The container and payment counts in the header must match the entries the loops below write,
    // which come in the same order, issued containers before returned ones.
    c += QStringLiteral("%1;%2;0;%3;").arg(d.OutContainers.size()).arg(d.InContainers.size()).arg(d.Payments.size());
    c += d.ChangeTotal > 0 ? QStringLiteral("1;") : QStringLiteral("0;");
    c += paidFlag ? QStringLiteral("1;") : QStringLiteral("0;");
    for (const TPayment &p : d.Payments)
        c += QString::number(int(p.Method)) + ';';
    c += QStringLiteral("$y");
    // After "$y" come CR-terminated lines: the checkout number, the cashier field, a fixed "0",
    // one name per payment, then a "0" and the quantity for each container.
    c += QString::number(d.Checkout) + CR;
    // ThermalLine drops CR, LF and TAB, so a name cannot end its line early and shift every later
    // field.
    c += ThermalLine(d.CashierField) + CR;
    c += QStringLiteral("0") + CR;
    for (const TPayment &p : d.Payments)
        c += ThermalLine(p.Name) + CR;
    for (const auto *list : {&d.OutContainers, &d.InContainers})
        for (const TContainer &k : *list)
            c += QStringLiteral("0") + CR + Dec2(k.Qty) + CR;
    // The amount part is '/'-terminated: document total, two fixed zeros, amountA, each payment
    // value, the change, then price times quantity for each container.
    c += Dec2(d.DocumentTotal) + QStringLiteral("/0.00/0.00/");
    const double amountA = d.Full ? d.PaymentsTotal : (d.First ? 0.0 : d.CashTotal);
    c += Dec2(amountA) + '/';
    for (const TPayment &p : d.Payments)
        c += Dec2(p.Value) + '/';
    c += Dec2(d.ChangeTotal) + '/';
    for (const auto *list : {&d.OutContainers, &d.InContainers})
        for (const TContainer &k : *list)
            c += Dec2(k.Price * k.Qty) + '/';
    return c;
}

// ---------------------------------------------------------------- the exchange

QByteArray TvlThermalPrinter::Checksum(const QByteArray &Data)
{
    return ThermalChecksum(Data);
}

QString TvlThermalPrinter::AppendChecksum(const QString &Command)
{
    return Command + QString::fromLatin1(Checksum(ToWin1250(Command)));
}

QString TvlThermalPrinter::Transact(const QString &Command, bool Wait)
{
    // Cleared first, so an exchange without a reply never leaves the prefix of an earlier reply
    // behind.
    fLastReplyPrefix.clear();
    // The command is converted to Windows-1250 and framed; with Wait false the call returns right
    // after writing, and no reply is read.
    WriteData(ThermalFrame(ToWin1250(Command)));
    if (!Wait)
        return {};
    static const QByteArray accept("\x5C/P\x1B\r", 5);
    QByteArray reply;
    int tries = 0;
    qint64 received = 0;
    // Chunks are appended until the buffer holds a whole frame, or until WaitMore ends the wait;
    // it gets the size of the last chunk, the try count and the bytes received so far.
    for (;;) {
        const QByteArray chunk = ReadUntil(0x5C, 255, accept);
        reply += chunk;
        // Bytes ahead of the opener are dropped on every pass, so noise before the frame cannot
        // keep it from completing.
        reply = ThermalSkipNoise(reply);
        if (!reply.isEmpty() && ThermalReplyComplete(reply))
            break;
        if (!WaitMore(chunk.size(), tries, received, QStringLiteral("Thermal SendCommand: ")))
            break;
    }
    // An empty buffer gives an empty string, which callers read as no answer; a non-empty but
    // incomplete frame is still cut and returned.
    if (reply.isEmpty())
        return {};
    DoLog(FromWin1250(reply));
    // The whole raw frame is logged; the cut data is returned and the text before its '#' is kept
    // in fLastReplyPrefix.
    return FromWin1250(ThermalCutReply(reply, fLastReplyPrefix));
}

int TvlThermalPrinter::ReadErrorCode()
{
    // The query goes through Transact directly, so it carries no check value and is not followed
    // by another error query.
    const QString reply = Transact(QStringLiteral("23#s"), true);
    // Recorded so ErrorQueryReply can tell an empty answer, reported here as 0, apart from a real
    // code 0.
    fErrorQueryAnswered = !reply.isEmpty();
    if (reply.isEmpty())
        return 0;
    // A reply whose first field is not a number gives -1, which ErrorQueryReply treats as a
    // refusal.
    return ThermalParseErrorCode(reply);
}

// What the command did, told by the error query that follows it.
TCommandReply TvlThermalPrinter::ErrorQueryReply(const QString &Reply)
{
    const int code = ReadErrorCode();
    // The printer did not confirm the command: do not take silence for success.
    if (code == 0 && !fErrorQueryAnswered)
        return TCommandReply::Silent(QStringLiteral("Transmission error"));
    // Any non-zero code, -1 included, is logged and refuses the command with the catalogue text.
    if (code != 0) {
        const QString text = ThermalErrorMessage(code);
        DoLog(QString::number(code) + QStringLiteral(": ") + text);
        return TCommandReply::Refused(code, text);
    }
    // Only an answered query with code 0 passes the command's own reply on as done.
    return TCommandReply::Done(Reply);
}

QString TvlThermalPrinter::SendCommand(const QString &CMD, bool Wait)
{
    // The check value is computed over the Windows-1250 bytes of the command and appended as text
    // before framing.
    const QString full = AppendChecksum(CMD);
    DoLog(full);
    const QString reply = Transact(full, Wait);
    // The error query follows every command, even when Wait is false and the reply is empty; the
    // lambda handed to Conclude cancels the open document.
    return Conclude(ErrorQueryReply(reply), [this] { CancelDocument(); });
}

// The close goes out without a reply; the error query after it is what a
// late answer holds: the first status reply on the line.
TCommandReply TvlThermalPrinter::CloseAnswerIn(const QByteArray &Stale)
{
    const QByteArray end("\x1B\\", 2);
    qsizetype from = 0;
    for (;;) {
        // Each pass looks for the next opener, starting from the end of the previous frame; no
        // opener, or an opener without a closer, ends the scan with a silent reply.
        const qsizetype start = Stale.indexOf(QByteArray("\x1BP", 2), from);
        if (start < 0)
            return TCommandReply::Silent({});
        const qsizetype stop = Stale.indexOf(end, start + 2);
        if (stop < 0)
            return TCommandReply::Silent({});
        // from moves past the two-byte closer, so start..from spans exactly one frame for
        // ThermalCutReply.
        from = stop + 2;
        QString prefix;
        const QString data = FromWin1250(ThermalCutReply(Stale.mid(start, from - start), prefix));
        // A frame with fewer than three ';' is not a status reply and is skipped, as is one whose
        // first field is not a number.
        if (data.count(';') < 3)
            continue;
        const int code = ThermalParseErrorCode(data);
        if (code < 0)
            continue;
        // The first status reply decides: code 0 is done with its data, and any other code is a
        // refusal.
        if (code == 0)
            return TCommandReply::Done(data);
        return TCommandReply::Refused(code, ThermalErrorMessage(code));
    }
}

void TvlThermalPrinter::CancelDocument()
{
    // Cleared before sending, so the flag is already off while the cancel's own reply goes through
    // Conclude.
    fCancelDocumentOnError = false;
    // Sent without waiting for a reply; only the error query after it reports the outcome.
    SendCommand(QStringLiteral("0$e"), false);
}

} // namespace velmora
