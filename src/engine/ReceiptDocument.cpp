#include "engine/ReceiptDocument.h"

#include "engine/ErrorText.h"
#include "engine/DocumentCheck.h"

#include "support/Numbers.h"
#include "support/Text.h"
#include "support/XML.h"

#include <QLocale>

namespace velmora {

namespace {

const QString kHeaderTable = QStringLiteral("dk_faktury");
const QString kPositionTable = QStringLiteral("dk_faktury_pr");

int IntDef(const QString &text, int def)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : def;
}

// Fields of one row: names without regard to case, the last of a repeated
// name wins, an empty text removes the field.
void ReadFields(const pugi::xml_node &row, IStringList &fields)
{
    for (pugi::xml_node field = row.first_child(); field; field = field.next_sibling()) {
        if (field.type() != pugi::node_element)
            continue;
        fields.SetValues(XMLAttrDef(field, QStringLiteral("name")), XMLText(field));
    }
}

pugi::xml_node NextElement(pugi::xml_node node)
{
    do
        node = node.next_sibling();
    while (node && node.type() != pugi::node_element);
    return node;
}

// The tables the walk visits: the first "table" and every element after it.
template <typename Visit>
void ForEachTable(const pugi::xml_node &root, Visit visit)
{
    for (pugi::xml_node table = root.child("table"); table; table = NextElement(table))
        visit(XMLAttrDef(table, QStringLiteral("name")), table.child("row"));
}

// An empty error when the document has its header before its positions.
// Printing a document without either would leave an empty receipt on the
// printer, so such a document is refused before anything is sent.
QString CheckTables(const pugi::xml_node &root)
{
    bool header = false, positions = false, positionsFirst = false;
    ForEachTable(root, [&](const QString &name, const pugi::xml_node &row) {
        if (!row)
            return;
        if (name == kHeaderTable)
            header = true;
        else if (name == kPositionTable) {
            positionsFirst = positionsFirst || !header;
            positions = true;
        }
    });
    if (!header || positionsFirst)
        return QStringLiteral("Wczytany plik nie jest paragonem: brak nagłówka dk_faktury przed pozycjami");
    if (!positions)
        return QStringLiteral("Wczytany plik nie jest paragonem: brak pozycji dk_faktury_pr");
    return {};
}

// Whether the header's fields make the document a fiscal invoice.
bool IsInvoice(const IStringList &Header)
{
    const int idDt = IntDef(Header.Values(QStringLiteral("id_dt")), 0);
    const int idDl = IntDef(Header.Values(QStringLiteral("id_dl")), 4);
    return (idDt == 0 || idDt == -1) && idDl != 4;
}

QString PrinterMessage(const QString &Number)
{
    return Number.isEmpty() ? QStringLiteral("-100")
                            : Number + QLatin1Char('/') +
                                  QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

} // namespace

TDateTime ParseDocumentDate(const QString &Text)
{
    const QString t = TrimText(Text);
    QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        if (!dt.isValid())
            dt = QDateTime::fromString(t, QString::fromLatin1(format));
    }
    if (!dt.isValid() && t.size() == 10) {
        if (const QDate d = QDate::fromString(t, Qt::ISODate); d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    // The system's formats, and the Polish ones the shops' computers use.
    for (const QLocale &locale : {QLocale::system(), QLocale(QLocale::Polish, QLocale::Poland)}) {
        for (QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
            for (const QString &format : {locale.dateFormat(type), locale.dateTimeFormat(type)}) {
                if (dt.isValid())
                    break;
                if (format == locale.dateFormat(type)) {
                    if (const QDate d = locale.toDate(t, format); d.isValid())
                        dt = QDateTime(d, QTime(0, 0));
                } else {
                    dt = locale.toDateTime(t, format);
                }
                // Two-digit years count from 1900; take the century nearest today.
                if (dt.isValid() && !format.contains(QLatin1String("yyyy")) &&
                    dt.date().year() < QDate::currentDate().year() - 50)
                    dt = dt.addYears(100);
            }
        }
    }
    if (!dt.isValid())
        throw EConvertError(QStringLiteral("Niepoprawna data '%1' (oczekiwana np. 2021-09-21)").arg(t).toStdString());
    return ToTDateTime(dt);
}

TReceiptDocument::TReceiptDocument(TvlFiscalizer &Fiscalizer, const TReceiptOptions &Options, TLogProc Log,
                                   TPrinterProc EnsurePrinter, TPrinterProc DisconnectPrinter)
    : FSL(Fiscalizer), FOptions(Options), FLog(std::move(Log)), FEnsurePrinter(std::move(EnsurePrinter)),
      FDisconnectPrinter(std::move(DisconnectPrinter))
{
    if (!FLog)
        FLog = [](const QString &) {};
    if (!FEnsurePrinter)
        FEnsurePrinter = [this] {
            if (!FSL.Connected())
                FSL.Connect();
        };
    if (!FDisconnectPrinter)
        FDisconnectPrinter = [this] { FSL.Disconnect(); };
}

TReceiptResult TReceiptDocument::Print(const QString &XML)
{
    TReceiptResult r;
    FLog(QStringLiteral("Drukowanie paragonu"));
    if (XML.size() > MaxSaleDocumentSize) {
        r.Error = SaleDocumentTooLarge();
        return r;
    }

    TXMLDocumentPtr doc;
    try {
        doc = TXML::CreateFromString(XML);
    } catch (const std::exception &e) {
        r.Error = ErrorText(e);
        return r;
    }
    if (!doc || !doc->DocumentElement()) {
        r.Error = QStringLiteral("Wczytany plik nie jest paragonem");
        return r;
    }
    const pugi::xml_node root = doc->DocumentElement();
    // The cloud needs the document's id with any error, also one that stops
    // the document before its header is read.
    ForEachTable(root, [&](const QString &name, const pugi::xml_node &row) {
        if (row && name == kHeaderTable && r.DocumentID.isEmpty()) {
            const IStringListPtr fields = TIStringList::Create();
            ReadFields(row, *fields);
            r.DocumentID = fields->Values(QStringLiteral("id"));
        }
    });
    r.Error = CheckTables(root);
    if (r.Error.isEmpty())
        r.Error = CheckSalePositions(root);
    if (!r.Error.isEmpty())
        return r;

    // A document sent to a facade that is not connected would vanish without
    // a word and come back as printed, so the printer must be there first.
    struct DisconnectOnLeave {
        TReceiptDocument *self;
        ~DisconnectOnLeave()
        {
            if (!self->FOptions.AutoDisconnect)
                return;
            try {
                self->FDisconnectPrinter();
            } catch (...) {
            }
        }
    } disconnectOnLeave{this};
    try {
        if (FOptions.AutoDisconnect || !FSL.Connected())
            FEnsurePrinter();
    } catch (const std::exception &e) {
        r.Error = ErrorText(e);
        return r;
    }
    if (!FSL.Connected()) {
        r.Error = QStringLiteral("Brak połączonej drukarki");
        return r;
    }
    // The VAT rates can be checked only against the connected printer's own.
    const TPrinterTaxRates rates = PrinterTaxRates(FSL.Protocol(), FSL.Network(), FSL.TaxRates());
    r.Error = CheckSalePositions(root, &rates);
    if (!r.Error.isEmpty())
        return r;

    if (FOnBeginning) {
        // The kind the document begins as: its first header row.
        const IStringListPtr first = TIStringList::Create();
        bool read = false;
        ForEachTable(root, [&](const QString &name, const pugi::xml_node &row) {
            if (row && name == kHeaderTable && !read) {
                ReadFields(row, *first);
                read = true;
            }
        });
        std::optional<QString> printedBefore;
        try {
            printedBefore = FOnBeginning(IsInvoice(*first));
        } catch (const std::exception &e) {
            r.Error = ErrorText(e);
            return r;
        }
        if (printedBefore) {
            // The drawer was the sale's business back then; nothing is sent now.
            r.Number = *printedBefore;
            r.PrinterMsg = PrinterMessage(*printedBefore);
            r.Printed = true;
            NotifyPrinted(r);
            return r;
        }
    }

    const IStringListPtr header = TIStringList::Create();
    bool invoice = false;
    Currency total;
    try {
        ForEachTable(root, [&](const QString &name, const pugi::xml_node &firstRow) {
            if (!firstRow)
                return;
            if (name == kHeaderTable) {
                ReadFields(firstRow, *header);
                const auto value = [&](const char *field) { return header->Values(QString::fromLatin1(field)); };
                r.DocumentID = value("id");
                invoice = IsInvoice(*header);
                QString customer = value("a_nazwa");
                if (TrimText(customer).isEmpty())
                    customer = TrimText(value("a_imie") + QLatin1Char(' ') + value("a_nazwisko"));
                if (invoice) {
                    const QString account = DigitsOnly(value("konto_bankowe"));
                    if (account.size() > 25)
                        FSL.InvoiceAccount(QStringLiteral("Nr konta: ") + account);
                    QString address = TrimText(value("a_ulica") + QLatin1Char(' ') + value("a_numer_budynku") +
                                               QLatin1Char('\n') + value("a_kod_pocztowy") + QLatin1Char(' ') +
                                               value("a_miejscowosc"));
                    address = TextReplace(address, QStringLiteral("&nbsp;"), QStringLiteral(" "));
                    address = TextReplace(address, QStringLiteral("nbsp"), QStringLiteral(" "));
                    FSL.InvoiceAddress(address);
                    const QString due = value("termin_p_data");
                    const QString sold = value("data_sprzedazy");
                    const TDateTime paymentDate = due.isEmpty() ? 0 : ParseDocumentDate(due);
                    const TDateTime sellDate = sold.isEmpty() ? 0 : ParseDocumentDate(sold);
                    QString taxNo = value("a_nip");
                    if (TrimText(taxNo).isEmpty())
                        taxNo = QStringLiteral("0000000000");
                    if (TrimText(customer).isEmpty())
                        customer = QStringLiteral("Brak");
                    FSL.BeginInvoice(value("nrdok"), taxNo, value("forma_platnosci"), customer, sellDate,
                                     paymentDate);
                } else {
                    FSL.BeginReceipt(value("a_nip"), false);
                }
                if (FOptions.Barcode)
                    FSL.Barcode(value("nrdok"));
            } else if (name == kPositionTable) {
                total = Currency{};
                for (pugi::xml_node row = firstRow; row; row = NextElement(row)) {
                    const IStringListPtr fields = TIStringList::Create();
                    ReadFields(row, *fields);
                    const auto value = [&](const char *field) { return fields->Values(QString::fromLatin1(field)); };
                    const Currency qty = Currency::FromDouble(ParseFloatDef(value("sztuk"), 0));
                    const Currency price = Currency::FromDouble(ParseFloatDef(value("s_cena_brutto"), 0));
                    const Currency lineValue = price * qty;
                    const double rate = SaleTaxRate(value("stawka_vat"));
                    const QString symbol = TrimText(value("symbol"));
                    QString product = TrimText(value("nazwa"));
                    if (FOptions.PrintSymbol && !symbol.isEmpty())
                        product = symbol + QStringLiteral(" - ") + product;
                    total += lineValue;
                    FSL.AddProduct(product, qty.ToDouble(), QStringLiteral("szt"), rate, price.ToDouble(),
                                   RoundAmount(lineValue, 2).ToDouble(), QString(), QString(), 0, false);
                }
            }
        });

        const QString symbol = header->Values(QStringLiteral("nrdok"));
        QString number;
        if (invoice) {
            number = FSL.CloseInvoice(symbol, 0);
        } else {
            if (LowerText(header->Values(QStringLiteral("forma_platnosci"))).contains(QLatin1String("got")))
                FSL.Payment(pmCash, QString(), total.ToDouble(), 0);
            else
                FSL.Payment(pmCard, QStringLiteral("platnicza/ONLINE"), total.ToDouble(), 0);
            number = FSL.CloseReceipt(symbol, 0);
        }
        r.Number = number;
        r.PrinterMsg = PrinterMessage(number);
        r.Printed = true;
        // The facade reports here what failed after the printer had accepted
        // the close (and a number it did not give).
        r.Warning = FSL.CloseWarning();
    } catch (const EOutcomeUnknown &e) {
        r.Unknown = true;
        r.Error = ErrorText(e);
        return r;
    } catch (const std::exception &e) {
        r.Error = ErrorText(e);
        return r;
    } catch (...) {
        r.Error = QStringLiteral("Nieznany błąd");
        return r;
    }

    NotifyPrinted(r);

    // The facade disconnects by itself after a receipt; the drawer needs the
    // printer back. The document is printed by now, so a drawer that does not
    // open is a warning, not an error.
    QString drawer;
    try {
        if (!FSL.Connected())
            FSL.Connect();
        if (FSL.Connected())
            FSL.OpenDrawer();
        else
            drawer = QStringLiteral("Szuflada: Brak połączonej drukarki");
    } catch (const std::exception &e) {
        drawer = QStringLiteral("Szuflada: ") + ErrorText(e);
    }
    if (!drawer.isEmpty()) {
        FLog(drawer);
        r.Warning = r.Warning.isEmpty() ? drawer : r.Warning + QStringLiteral("; ") + drawer;
    }
    return r;
}

void TReceiptDocument::NotifyPrinted(const TReceiptResult &Result)
{
    if (!FOnPrinted)
        return;
    try {
        FOnPrinted(Result);
    } catch (const std::exception &e) {
        FLog(ErrorText(e));
    }
}

TReceiptResult TReceiptDocument::PrintBytes(const QByteArray &Bytes)
{
    QString text;
    try {
        text = DecodeSaleDocument(Bytes);
    } catch (const std::exception &e) {
        TReceiptResult r;
        FLog(QStringLiteral("Drukowanie paragonu"));
        r.Error = ErrorText(e);
        return r;
    }
    return Print(text);
}

QString TReceiptDocument::TestDocument()
{
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<export type=\"auto\" version=\"1\" table=\"dk_faktury\">\n"
        "  <table name=\"dk_faktury\">\n"
        "    <row>\n"
        "      <field name=\"id\">1</field>\n"
        "      <field name=\"nrdok\">TEST</field>\n"
        "      <field name=\"forma_platnosci\">Platnosc online</field>\n"
        "    </row>\n"
        "  </table>\n"
        "  <table name=\"dk_faktury_pr\">\n"
        "    <row>\n"
        "      <field name=\"id\">1</field>\n"
        "      <field name=\"sztuk\">1</field>\n"
        "      <field name=\"s_cena_brutto\">0.01</field>\n"
        "      <field name=\"stawka_vat\">23</field>\n"
        "      <field name=\"nazwa\">Towar TEST</field>\n"
        "    </row>\n"
        "  </table>\n"
        "</export>\n");
}

} // namespace velmora
