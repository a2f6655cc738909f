// qmctl --protocol NAME --port PORT [--row-size N] [-v] COMMAND [AMOUNT | FILE]
// Talks to a fiscal printer through the facade. Exit 0 on success, 1 with
// the printer's error text on stderr on failure, 2 on bad usage.
#include "fiscal/Fiscalizer.h"
#include "support/Text.h"
#ifdef QM_HAVE_RECEIPT_DOCUMENT
#include "app/ReceiptDocument.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <cstdio>

using namespace velmora;

namespace {

const char *const Usage =
    "usage: qmctl --protocol NAME --port PORT [--row-size N] [-v] COMMAND [AMOUNT | FILE]\n"
    "  NAME     Thermal, Posnet, \"Novitus XML\", Elzab, Farex, Emar (or 0-5)\n"
    "  PORT     a serial device (COM3, /dev/ttyUSB0) or <IP>:<PORT>\n"
    "commands:\n"
    "  version           print the printer's version text\n"
    "  detect            search every protocol on every serial port\n"
    "                    (--port a,b,... searches these ports instead)\n"
    "  daily-report      print the daily fiscal report\n"
    "  drawer            open the cash drawer\n"
    "  cash              print the cash in the drawer\n"
    "  pay-in AMOUNT     cash paid into the drawer\n"
    "  pay-out AMOUNT    cash paid out of the drawer\n"
    "  rates             print the printer's tax rates\n"
    "  print FILE.xml    print a sale document as a receipt or an invoice and\n"
    "                    open the drawer; prints the document id and the\n"
    "                    printer's number (--barcode: the document number as a\n"
    "                    bar code; --symbol: \"symbol - name\" as product names)\n"
    "  -v                log lines to stderr\n";

void Err(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void Out(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

int BadUsage(const QString &why)
{
    Err(QStringLiteral("qmctl: ") + why);
    std::fputs(Usage, stderr);
    return 2;
}

bool ProtocolFromName(const QString &name, TFiscalProtocol &protocol)
{
    auto squeeze = [](QString s) { return s.remove(QLatin1Char(' ')).remove(QLatin1Char('-')).toLower(); };
    for (int i = 0; i < FiscalProtocolCount; ++i)
        if (squeeze(name) == squeeze(ProtocolNames[i]) || name == QString::number(i)) {
            protocol = TFiscalProtocol(i);
            return true;
        }
    return false;
}

bool Amount(const QString &text, double &value)
{
    try {
        value = ParseFloat(text);
        return value >= 0;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("protocol"), QString(), QStringLiteral("name")});
    parser.addOption({QStringLiteral("port"), QString(), QStringLiteral("port")});
    parser.addOption({QStringLiteral("row-size"), QString(), QStringLiteral("n")});
    parser.addOption({QStringLiteral("v"), QString()});
    parser.addOption({QStringLiteral("barcode"), QString()});
    parser.addOption({QStringLiteral("symbol"), QString()});
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    if (!parser.parse(app.arguments()))
        return BadUsage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return BadUsage(QStringLiteral("no command"));
    const QString command = args[0];
    const QStringList withAmount{QStringLiteral("pay-in"), QStringLiteral("pay-out")};
    const QStringList plain{QStringLiteral("version"), QStringLiteral("detect"),
                            QStringLiteral("daily-report"), QStringLiteral("drawer"),
                            QStringLiteral("cash"), QStringLiteral("rates")};
    double amount = 0;
    QByteArray document;
    if (command == QLatin1String("print")) {
        if (args.size() != 2)
            return BadUsage(QStringLiteral("print needs one sale document file"));
        QFile file(args[1]);
        if (!file.open(QIODevice::ReadOnly)) {
            Err(QStringLiteral("Nie można odczytać pliku %1: %2").arg(args[1], file.errorString()));
            return 1;
        }
        document = file.readAll();
    } else if (withAmount.contains(command)) {
        if (args.size() != 2 || !Amount(args[1], amount))
            return BadUsage(command + QStringLiteral(" needs one amount, for example 12.50"));
    } else if (!plain.contains(command)) {
        return BadUsage(QStringLiteral("unknown command: ") + command);
    } else if (args.size() != 1) {
        return BadUsage(QStringLiteral("unexpected argument: ") + args[1]);
    }

    const bool detect = command == QLatin1String("detect");
    TFiscalProtocol protocol = fpThermal;
    if (!detect) {
        if (!parser.isSet(QStringLiteral("protocol")) || !parser.isSet(QStringLiteral("port")))
            return BadUsage(QStringLiteral("--protocol and --port are needed"));
        if (!ProtocolFromName(parser.value(QStringLiteral("protocol")), protocol))
            return BadUsage(QStringLiteral("unknown protocol: ") + parser.value(QStringLiteral("protocol")));
    }
    int rowSize = 30;
    if (parser.isSet(QStringLiteral("row-size"))) {
        bool ok = false;
        rowSize = parser.value(QStringLiteral("row-size")).toInt(&ok);
        if (!ok || rowSize < 0)
            return BadUsage(QStringLiteral("--row-size needs a number"));
    }
    const bool verbose = parser.isSet(QStringLiteral("v"));
    // Polling traces only with -v. A rule "<category>.debug" names the debug
    // messages of <category>, hence the doubled word.
    if (!verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.debug.debug=false"));

#ifdef QM_HAVE_DRIVERS
    RegisterAllDrivers();
#endif

    TvlFiscalizer facade;
    if (verbose)
        facade.SetOnLog([](const QString &line) { Err(line); });
    facade.SetRowSize(rowSize);

    if (detect) {
        if (parser.isSet(QStringLiteral("port"))) {
            const QStringList ports = parser.value(QStringLiteral("port")).split(QLatin1Char(','), Qt::SkipEmptyParts);
            facade.SetDeviceSource([ports] { return ports; });
        }
        if (!facade.DetectPrinterSettings()) {
            Err(QStringLiteral("Nie znaleziono drukarki fiskalnej na żadnym porcie."));
            return 1;
        }
        Out(ProtocolNames[facade.Protocol()] + QLatin1Char('\t') + facade.Port());
        facade.Disconnect();
        return 0;
    }

    facade.SetProtocol(protocol);
    facade.SetPort(parser.value(QStringLiteral("port")));
    if (!facade.Connect()) {
        QString why = QStringLiteral("Nie można połączyć z drukarką fiskalną (%1, port %2).")
                          .arg(ProtocolNames[protocol], facade.Port());
        if (!PrinterClassRegistered(protocol))
            why += QStringLiteral(" Ten program nie ma sterownika protokołu %1.").arg(ProtocolNames[protocol]);
        Err(why);
        return 1;
    }
    int code = 0;
    try {
        if (command == QLatin1String("version")) {
            Out(facade.Version());
        } else if (command == QLatin1String("daily-report")) {
            facade.DailyReport();
        } else if (command == QLatin1String("drawer")) {
            facade.OpenDrawer();
        } else if (command == QLatin1String("cash")) {
            Out(FormatDecimal(2, facade.ReadCash()));
        } else if (command == QLatin1String("pay-in")) {
            facade.PayIn(amount);
        } else if (command == QLatin1String("pay-out")) {
            facade.PayOut(amount);
        } else if (command == QLatin1String("print")) {
#ifdef QM_HAVE_RECEIPT_DOCUMENT
            TReceiptOptions options;
            options.Barcode = parser.isSet(QStringLiteral("barcode"));
            options.PrintSymbol = parser.isSet(QStringLiteral("symbol"));
            TReceiptDocument receipt(facade, options, verbose ? TReceiptDocument::TLogProc(Err) : TReceiptDocument::TLogProc());
            const TReceiptResult r = receipt.Print(QString::fromUtf8(document));
            if (r.Printed) {
                // Printed is printed: a warning does not make it a failure
                // (printing it again would give the buyer two receipts).
                Out(r.DocumentID + QLatin1Char('\t') + r.PrinterMsg);
                if (r.Outcome() == TPrintOutcome::PrintedWithWarning)
                    Err(QStringLiteral("Wydrukowano, ale: ") + r.Warning);
            } else {
                Err(r.Error);
                code = 1;
            }
#else
            Err(QStringLiteral("Ten program nie drukuje dokumentów sprzedaży."));
            code = 1;
#endif
        } else if (command == QLatin1String("rates")) {
            // Printers mark the exempt rate as 100 and an unused one as 101.
            const auto readable = [](const QString &rate) {
                bool ok = false;
                const double v = rate.toDouble(&ok);
                return !ok ? rate : v == 100 ? QStringLiteral("zw") : v > 100 ? QStringLiteral("—") : rate;
            };
            const QStringList rates = facade.TaxRates();
            for (int i = 0; i < rates.size() && i < 7; ++i) {
                // Novitus XML keeps "rate=letter" lines.
                const qsizetype eq = rates[i].indexOf(QLatin1Char('='));
                if (eq >= 0)
                    Out(rates[i].mid(eq + 1) + QLatin1Char('=') + readable(rates[i].left(eq)));
                else
                    Out(TaxLetters[i] + QLatin1Char('=') + readable(rates[i]));
            }
        }
    } catch (const std::exception &e) {
        Err(QString::fromUtf8(e.what()));
        code = 1;
    }
    try {
        facade.Disconnect();
    } catch (const std::exception &e) {
        Err(QString::fromUtf8(e.what()));
        code = 1;
    }
    return code;
}
