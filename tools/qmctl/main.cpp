// qmctl --protocol NAME --port PORT [options] COMMAND [AMOUNT | FILE]
// Talks to a fiscal printer through the facade. The exit code says what
// happened (see kUsage); --json prints one object per run for scripts.
//
// Threads: everything runs on the main thread except TProgress's, which only
// writes progress lines to stderr while the main thread waits on the printer.
#include "fiscal/Fiscalizer.h"
#include "support/Text.h"
#ifdef QM_HAVE_DRIVERS
#include "drivers/ElzabLibrary.h"
#endif
#ifdef QM_HAVE_RECEIPT_DOCUMENT
#include "engine/DocumentCheck.h"
#include "engine/ReceiptDocument.h"
#include "ViaQuillmark.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "QuillmarkVersion.h"

using namespace velmora;

namespace {

// Exit codes, as documented in the usage text.
enum TExitCode {
    // main turns a TViaResult::TKind into these codes through a table in the same order, so a new
    // kind needs an entry there as well.
    ecSuccess = 0,
    ecFailure = 1,       // anything not below (this build cannot do it)
    ecUsage = 2,         // the command line is wrong
    ecUnreachable = 3,   // no printer answered (connect failed, detect found none)
    ecRefused = 4,       // the printer refused or broke off a command
    ecBadDocument = 5,   // the document or file cannot be read or is not a sale document
    ecUnknown = 6,       // the close went unconfirmed and the printer's counter could not be read
};

// Printed whole only for --help; usage errors print a reason and a one-line hint (see BadUsage).
const char *const kUsage =
    "usage: qmctl --protocol NAME --port PORT [--row-size N] [-v] [--json] COMMAND [AMOUNT | FILE]\n"
    "  NAME     Thermal, Posnet, \"Novitus XML\", Elzab, Farex, Emar (or 0-5)\n"
    "  PORT     a serial device (COM3, /dev/ttyUSB0) or <IP>:<PORT> (port 1-65535)\n"
    "commands:\n"
    "  version           print the printer's version text\n"
    "  detect            search every protocol on every serial port\n"
    "                    (--port a,b,... searches these ports instead)\n"
    "  daily-report      print the daily fiscal report (prints \"sent\" when the printer\n"
    "                    does not answer it: Posnet asks its operator to confirm)\n"
    "  drawer            open the cash drawer\n"
    "  cash              print the cash in the drawer\n"
    "  pay-in AMOUNT     cash paid into the drawer\n"
    "  pay-out AMOUNT    cash paid out of the drawer\n"
    "  rates             print the printer's tax rates\n"
    "  print FILE.xml    print a sale document as a receipt or an invoice and\n"
    "                    open the drawer; prints the document id and the\n"
    "                    printer's number (--barcode: the document number as a\n"
    "                    bar code; --symbol: \"symbol - name\" as product names)\n"
    "options:\n"
    "  -v                log lines and driver traces to stderr\n"
    "  --library-dir DIR load the Elzab and Farex makers' libraries from DIR\n"
    "                    instead of the program folder (say build/standin)\n"
    "  --json            one JSON object on stdout: command, ok, result, error, exit\n"
    "  --progress        progress lines on stderr while waiting on the printer\n"
    "                    (the default when stderr is a terminal)\n"
    "  --via-quillmark   send the command to a running Quillmark's local API instead\n"
    "                    of the port (no --protocol, --port): version, daily-report,\n"
    "                    drawer, cash, pay-in, pay-out, print (once per document id)\n"
    "  --api URL         with --via-quillmark: the API's address\n"
    "                    (default http://127.0.0.1:48765, or apiport of settings.ini)\n"
    "  --token-file FILE with --via-quillmark: the API's key (default: api-token of\n"
    "                    Quillmark's data folder)\n"
    "  --help, --version\n"
    "exit codes:\n"
    "  0 success   2 bad usage   3 printer unreachable   4 printer refused\n"
    "  5 bad document or file    6 printed or not: the printer could not tell\n"
    "  1 anything else\n";

// Each line is converted to the local 8-bit encoding and flushed at once, so it shows up in order
// with TProgress's lines on the same stream.
void Err(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Flushed at once so that a script reading from a pipe gets the line as soon as it is written.
void Out(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// The outcome of one run, printed as text or as one JSON object.
class TReport {
public:
    // Chooses the output form: plain text (results on stdout, errors on stderr) or one JSON object
    // printed by Finish.
    bool Json = false;
    QString Command;

    // A result: a line on stdout, or the JSON result.
    void Result(const QString &Line, const QJsonValue &Value)
    {
        // In JSON mode only the last value is kept, to be printed by Finish. In text mode the line
        // goes out at once, so a result can appear before a later error.
        if (Json)
            FResult = Value;
        else
            Out(Line);
    }

    // In JSON mode it prints {command, ok, result, error, exit} exactly once. An empty command or
    // error becomes null, and so does a result never set. It always returns Code, so main can
    // return it directly.
    int Finish(int Code, const QString &Error = {})
    {
        if (!Json) {
            if (!Error.isEmpty())
                Err(Error);
            return Code;
        }
        QJsonObject o;
        o.insert(QStringLiteral("command"), Command.isEmpty() ? QJsonValue() : QJsonValue(Command));
        o.insert(QStringLiteral("ok"), Code == ecSuccess);
        o.insert(QStringLiteral("result"), FResult);
        o.insert(QStringLiteral("error"), Error.isEmpty() ? QJsonValue() : QJsonValue(Error));
        o.insert(QStringLiteral("exit"), Code);
        Out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        return Code;
    }

    // A usage error: the reason and a one-line hint, never the whole usage.
    int BadUsage(const QString &Why)
    {
        // A JSON run reports the usage error inside its single object, with exit code 2.
        if (Json)
            return Finish(ecUsage, Why);
        Err(QStringLiteral("qmctl: ") + Why);
        Err(QStringLiteral("Try 'qmctl --help' for more information."));
        return ecUsage;
    }

private:
    // Null until Result is called in JSON mode.
    QJsonValue FResult;
};

// While alive, writes "qmctl: <what>... N s" to stderr every two seconds
// once the wait has lasted two seconds. Its own thread only prints.
class TProgress {
public:
    // The text is converted once here, so the thread never touches a QString. With On false no
    // thread starts, and the destructor only sets the flag.
    TProgress(bool On, const QString &What) : FWhat(What.toLocal8Bit())
    {
        if (On)
            FThread = std::thread([this] { Run(); });
    }
    // FDone is set under the lock before notifying, so the thread either sees it in its predicate
    // or is woken. The join makes sure no line is printed after the wait is over.
    ~TProgress()
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FDone = true;
        }
        FWake.notify_all();
        if (FThread.joinable())
            FThread.join();
    }
    TProgress(const TProgress &) = delete;
    TProgress &operator=(const TProgress &) = delete;

private:
    // wait_for returns true once FDone is set and false after two full seconds without it. A
    // 5-second wait therefore prints "2 s" and "4 s", then returns.
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (int seconds = 2;; seconds += 2) {
            if (FWake.wait_for(lock, std::chrono::seconds(2), [this] { return FDone; }))
                return;
            std::fprintf(stderr, "qmctl: %s... %d s\n", FWhat.constData(), seconds);
            std::fflush(stderr);
        }
    }

    QByteArray FWhat;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;
};

// Sets the default for --progress: progress lines go to an interactive terminal but not to a
// redirected stderr.
bool StderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr));
#else
    return ::isatty(STDERR_FILENO);
#endif
}

// A name matches when it equals a protocol name after spaces and hyphens are removed and case is
// lowered, so "Th-er mal" matches "Thermal". The protocol's index written in decimal also matches.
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

// Zero counts as valid. A negative value, or text that ParseFloat rejects by throwing, makes the
// amount invalid.
bool Amount(const QString &text, double &value)
{
    try {
        value = ParseFloat(text);
        return value >= 0;
    } catch (const std::exception &) {
        return false;
    }
}

// An address is TCP when it holds ":" and "." (as the printer link reads
// it); its port must then be a number from 1 to 65535. Empty when fine.
QString PortProblem(const QString &port)
{
    if (port.trimmed().isEmpty())
        return QStringLiteral("empty --port");
    // A serial name such as COM3 or /dev/ttyUSB0 lacks ":" or ".", so it is not checked any
    // further.
    if (!port.contains(QLatin1Char(':')) || !port.contains(QLatin1Char('.')))
        return {};
    bool ok = false;
    const uint number = port.mid(port.lastIndexOf(QLatin1Char(':')) + 1).toUInt(&ok);
    if (!ok || number < 1 || number > 65535)
        return QStringLiteral("bad port in %1: give <IP>:<PORT> with a port from 1 to 65535").arg(port);
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Only options are declared, with no built-in help or version; --help and --version are
    // handled by hand below.
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("protocol"), QString(), QStringLiteral("name")});
    parser.addOption({QStringLiteral("port"), QString(), QStringLiteral("port")});
    parser.addOption({QStringLiteral("row-size"), QString(), QStringLiteral("n")});
    parser.addOption({QStringLiteral("v"), QString()});
    parser.addOption({QStringLiteral("library-dir"), QString(), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("barcode"), QString()});
    parser.addOption({QStringLiteral("symbol"), QString()});
    parser.addOption({QStringLiteral("json"), QString()});
    parser.addOption({QStringLiteral("progress"), QString()});
    parser.addOption({QStringLiteral("via-quillmark"), QString()});
    parser.addOption({QStringLiteral("api"), QString(), QStringLiteral("url")});
    parser.addOption({QStringLiteral("token-file"), QString(), QStringLiteral("file")});
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    parser.addOption({QStringLiteral("version"), QString()});
    TReport report;
    // Set from the raw arguments before parsing, so even a parse error comes out as JSON.
    report.Json = app.arguments().contains(QStringLiteral("--json"));
    // An unknown option or an option missing its value fails the parse and counts as bad usage.
    if (!parser.parse(app.arguments()))
        return report.BadUsage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(kUsage, stdout);
        return ecSuccess;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        Out(QStringLiteral("qmctl " QM_VERSION));
        return ecSuccess;
    }
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return report.BadUsage(QStringLiteral("no command"));
    const QString command = args[0];
    report.Command = command;
    // The argument count is checked per command before the --via-quillmark branch, so both paths
    // share these rules: pay-in and pay-out take one amount, print one file, the rest nothing.
    const QStringList withAmount{QStringLiteral("pay-in"), QStringLiteral("pay-out")};
    const QStringList plain{QStringLiteral("version"), QStringLiteral("detect"),
                            QStringLiteral("daily-report"), QStringLiteral("drawer"),
                            QStringLiteral("cash"), QStringLiteral("rates")};
    double amount = 0;
    const bool print = command == QLatin1String("print");
    if (print) {
        if (args.size() != 2)
            return report.BadUsage(QStringLiteral("print needs one sale document file"));
    } else if (withAmount.contains(command)) {
        if (args.size() != 2 || !Amount(args[1], amount))
            return report.BadUsage(command + QStringLiteral(" needs one amount, for example 12.50"));
    } else if (!plain.contains(command)) {
        return report.BadUsage(QStringLiteral("unknown command: ") + command);
    } else if (args.size() != 1) {
        return report.BadUsage(QStringLiteral("unexpected argument: ") + args[1]);
    }

    // This path needs no --protocol or --port, and the document is sent without the local check
    // done further down.
    if (parser.isSet(QStringLiteral("via-quillmark"))) {
#ifdef QM_HAVE_RECEIPT_DOCUMENT
        if (!ViaQuillmarkCommand(command))
            return report.BadUsage(command + QStringLiteral(" cannot go through Quillmark"));
        TViaRequest via;
        via.Command = command;
        via.Amount = amount;
        via.Api = parser.value(QStringLiteral("api"));
        via.TokenFile = parser.value(QStringLiteral("token-file"));
        if (print) {
            QFile file(args[1]);
            if (!file.open(QIODevice::ReadOnly))
                return report.Finish(ecBadDocument,
                                     QStringLiteral("Nie można odczytać pliku %1: %2").arg(args[1], file.errorString()));
            // At most MaxSaleDocumentSize + 1 bytes are read, so an oversized file arrives one
            // byte over the limit instead of being cut to a size that looks acceptable.
            via.Document = file.read(MaxSaleDocumentSize + 1);
        }
        const TViaResult r = RunViaQuillmark(via);
        if (r.Kind == TViaResult::Usage)
            return report.BadUsage(r.Error);
        if (r.Kind != TViaResult::Success) {
            // Indexed by TViaResult::TKind, so its order must follow that enum; Success and Usage
            // never reach it here.
            const TExitCode codes[] = {ecSuccess, ecFailure, ecUsage, ecUnreachable, ecRefused, ecBadDocument, ecUnknown};
            return report.Finish(codes[r.Kind], r.Error);
        }
        // In text mode the warning goes to stderr; in JSON mode it already sits inside r.Value.
        if (!r.Warning.isEmpty() && !report.Json)
            Err(QStringLiteral("Wydrukowano, ale: ") + r.Warning);
        if (!r.Line.isEmpty() || !r.Value.isUndefined())
            report.Result(r.Line, r.Value);
        return report.Finish(ecSuccess);
#else
        return report.Finish(ecFailure, QStringLiteral("Ten program nie łączy się z Quillmark."));
#endif
    }

    // detect takes neither --protocol nor a single port; protocol keeps its default and plays no
    // part in the search.
    const bool detect = command == QLatin1String("detect");
    TFiscalProtocol protocol = fpThermal;
    if (!detect) {
        if (!parser.isSet(QStringLiteral("protocol")) || !parser.isSet(QStringLiteral("port")))
            return report.BadUsage(QStringLiteral("--protocol and --port are needed"));
        if (!ProtocolFromName(parser.value(QStringLiteral("protocol")), protocol))
            return report.BadUsage(QStringLiteral("unknown protocol: ") + parser.value(QStringLiteral("protocol")));
    }
    QStringList ports;
    if (parser.isSet(QStringLiteral("port"))) {
        // Only detect splits --port on commas ("COM3,COM4"). Every other command takes the whole
        // value as one address, which PortProblem then checks.
        ports = detect ? parser.value(QStringLiteral("port")).split(QLatin1Char(','), Qt::SkipEmptyParts)
                       : QStringList{parser.value(QStringLiteral("port"))};
        // A value of only commas splits into nothing and is refused.
        if (ports.isEmpty())
            return report.BadUsage(QStringLiteral("empty --port"));
        for (const QString &port : ports)
            if (const QString problem = PortProblem(port); !problem.isEmpty())
                return report.BadUsage(problem);
    }
    // Passed to the facade's SetRowSize; the default is 30 and 0 is accepted.
    int rowSize = 30;
    if (parser.isSet(QStringLiteral("row-size"))) {
        bool ok = false;
        rowSize = parser.value(QStringLiteral("row-size")).toInt(&ok);
        if (!ok || rowSize < 0)
            return report.BadUsage(QStringLiteral("--row-size needs a number"));
    }
    const bool verbose = parser.isSet(QStringLiteral("v"));
    const bool progress = parser.isSet(QStringLiteral("progress")) || StderrIsTerminal();
    // Driver traces are off by default in every program; -v turns them on
    // here. A rule "<category>.debug" names the debug messages of
    // <category>, hence the doubled word.
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.debug.debug=true"));

    // The document is read and checked before the printer is touched.
    QByteArray document;
    // The file is read and checked before any driver is registered or any connection is tried, so
    // a bad document never touches the printer.
    if (print) {
        QFile file(args[1]);
        if (!file.open(QIODevice::ReadOnly))
            return report.Finish(ecBadDocument,
                                 QStringLiteral("Nie można odczytać pliku %1: %2").arg(args[1], file.errorString()));
#ifdef QM_HAVE_RECEIPT_DOCUMENT
        // The size is checked against the file's size before the whole file is read.
        if (file.size() > MaxSaleDocumentSize)
            return report.Finish(ecBadDocument, QStringLiteral("Plik %1 jest za duży na dokument sprzedaży (najwyżej %2 MB)")
                                                    .arg(args[1])
                                                    .arg(MaxSaleDocumentSize / (1024 * 1024)));
#endif
        document = file.readAll();
#ifdef QM_HAVE_RECEIPT_DOCUMENT
        // A facade without a printer: a document that gets as far as
        // needing the printer is well formed.
        TvlFiscalizer none;
        bool wellFormed = false;
        // The full document parser runs against a facade with no printer. The callback fires once
        // parsing reaches the point of printing, and whatever PrintBytes fails on after that is
        // ignored. If it never fires, r.Error says what is wrong with the document.
        TReceiptDocument check(none, {}, {}, [&wellFormed] { wellFormed = true; });
        const TReceiptResult r = check.PrintBytes(document);
        if (!wellFormed)
            return report.Finish(ecBadDocument, r.Error);
#else
        // Builds without sale documents still open the file first, so a missing file gives exit 5
        // and not 1.
        return report.Finish(ecFailure, QStringLiteral("Ten program nie drukuje dokumentów sprzedaży."));
#endif
    }

#ifdef QM_HAVE_DRIVERS
    RegisterAllDrivers();
    if (parser.isSet(QStringLiteral("library-dir")))
        SetMakerLibraryFolder(parser.value(QStringLiteral("library-dir")));
#endif

    TvlFiscalizer facade;
    // With -v every facade line goes to stderr. Otherwise, only during detect with progress on,
    // each try is shown with its prefix cut: "[FISCALIZER] Connect Thermal on port: COM3" prints
    // "qmctl: trying Thermal on port: COM3".
    facade.SetOnLog([verbose, progress, detect](const QString &line) {
        if (verbose) {
            Err(line);
        } else if (progress && detect && line.startsWith(QLatin1String("[FISCALIZER] Connect ")) &&
                   line.contains(QLatin1String(" on port: "))) {
            // Each try of the search: "Connect <protocol> on port: <port>".
            Err(QStringLiteral("qmctl: trying ") + line.mid(int(qstrlen("[FISCALIZER] Connect "))));
        }
    });
    facade.SetRowSize(rowSize);

    if (detect) {
        // Without --port the facade searches its own list of devices; with it, only the ports
        // given.
        if (!ports.isEmpty())
            facade.SetDeviceSource([ports] { return ports; });
        bool found = false;
        {
            // The scope ends the progress thread before anything is printed, so no progress line
            // follows the result.
            TProgress waiting(progress, QStringLiteral("searching for a fiscal printer"));
            found = facade.DetectPrinterSettings();
        }
        if (!found)
            return report.Finish(ecUnreachable, QStringLiteral("Nie znaleziono drukarki fiskalnej na żadnym porcie."));
        // The text form is protocol name, a tab, then port.
        report.Result(ProtocolNames[facade.Protocol()] + QLatin1Char('\t') + facade.Port(),
                      QJsonObject{{QStringLiteral("protocol"), ProtocolNames[facade.Protocol()]},
                                  {QStringLiteral("port"), facade.Port()}});
        facade.Disconnect();
        return report.Finish(ecSuccess);
    }

    facade.SetProtocol(protocol);
    facade.SetPort(ports.first());
    bool connected = false;
    {
        TProgress waiting(progress, QStringLiteral("connecting to the printer (%1, %2)")
                                        .arg(ProtocolNames[protocol], facade.Port()));
        connected = facade.Connect();
    }
    // The reason is built from the facade's port, which is the single address given.
    if (!connected) {
        QString why = QStringLiteral("Nie można połączyć z drukarką fiskalną (%1, port %2).")
                          .arg(ProtocolNames[protocol], facade.Port());
        // A protocol with no registered driver cannot connect; the message then says so, which
        // tells a build without that driver apart from an absent printer.
        if (!PrinterClassRegistered(protocol))
            why += QStringLiteral(" Ten program nie ma sterownika protokołu %1.").arg(ProtocolNames[protocol]);
        return report.Finish(ecUnreachable, why);
    }
    // The outcome is collected instead of returned, so Disconnect below runs after every command,
    // including one that failed.
    int code = ecSuccess;
    QString error;
    try {
        // Lives for the whole command and stops when the try block is left, by exception too.
        TProgress waiting(progress, QStringLiteral("waiting for the printer"));
        if (command == QLatin1String("version")) {
            const QString version = facade.Version();
            report.Result(version, version);
        } else if (command == QLatin1String("daily-report")) {
            // A report the printer does not answer (Posnet: the operator
            // confirms the date first) is sent, not known done.
            if (facade.DailyReport() == urSent)
                report.Result(QStringLiteral("sent"), QStringLiteral("sent"));
        } else if (command == QLatin1String("drawer")) {
            // drawer, pay-in and pay-out print nothing; success is shown only by exit code 0.
            facade.OpenDrawer();
        } else if (command == QLatin1String("cash")) {
            const QString cash = FormatDecimal(2, facade.ReadCash());
            report.Result(cash, cash);
        } else if (command == QLatin1String("pay-in")) {
            facade.PayIn(amount);
        } else if (command == QLatin1String("pay-out")) {
            facade.PayOut(amount);
        } else if (print) {
#ifdef QM_HAVE_RECEIPT_DOCUMENT
            TReceiptOptions options;
            options.Barcode = parser.isSet(QStringLiteral("barcode"));
            options.PrintSymbol = parser.isSet(QStringLiteral("symbol"));
            TReceiptDocument receipt(facade, options, verbose ? TReceiptDocument::TLogProc(Err) : TReceiptDocument::TLogProc());
            const TReceiptResult r = receipt.PrintBytes(document);
            // A printed document always exits 0, with or without a warning.
            if (r.Printed) {
                // Printed is printed: a warning does not make it a failure
                // (printing it again would give the buyer two receipts).
                // A printer that gave no number gets none here (the warning says so).
                const bool numbered = !r.Number.isEmpty();
                QJsonObject printed{{QStringLiteral("document"), r.DocumentID},
                                    {QStringLiteral("printer"), numbered ? QJsonValue(r.PrinterMsg) : QJsonValue()}};
                if (r.Outcome() == TPrintOutcome::PrintedWithWarning) {
                    printed.insert(QStringLiteral("warning"), r.Warning);
                    if (!report.Json)
                        Err(QStringLiteral("Wydrukowano, ale: ") + r.Warning);
                }
                report.Result(numbered ? r.DocumentID + QLatin1Char('\t') + r.PrinterMsg : r.DocumentID, printed);
            } else if (r.Outcome() == TPrintOutcome::Unknown) {
                error = r.Error;
                code = ecUnknown;
            } else {
                error = r.Error;
                code = ecRefused;
            }
#endif
        } else if (command == QLatin1String("rates")) {
            // Printers mark the exempt rate as 100 and an unused one as 101.
            const auto readable = [](const QString &rate) {
                bool ok = false;
                const double v = rate.toDouble(&ok);
                // "23" stays "23", "100" becomes "zw", "101" or higher becomes "—", and text that
                // is not a number passes through unchanged.
                return !ok ? rate : v == 100 ? QStringLiteral("zw") : v > 100 ? QStringLiteral("—") : rate;
            };
            const QStringList rates = facade.TaxRates();
            QJsonObject all;
            QStringList lines;
            // At most seven rates are shown. An entry such as "23=A" brings its own letter; any
            // other takes TaxLetters at its index.
            for (int i = 0; i < rates.size() && i < 7; ++i) {
                // Novitus XML keeps "rate=letter" lines.
                const qsizetype eq = rates[i].indexOf(QLatin1Char('='));
                const QString letter = eq >= 0 ? rates[i].mid(eq + 1) : TaxLetters[i];
                const QString rate = readable(eq >= 0 ? rates[i].left(eq) : rates[i]);
                lines << letter + QLatin1Char('=') + rate;
                all.insert(letter, rate);
            }
            // In text mode an empty list prints nothing; JSON still reports an empty object.
            if (!lines.isEmpty() || report.Json)
                report.Result(lines.join(QLatin1Char('\n')), all);
        }
    } catch (const std::exception &e) {
        // Any exception from the facade is reported as a refusal by the printer, exit 4.
        error = QString::fromUtf8(e.what());
        code = ecRefused;
    }
    // Has its own try, so a failed command still disconnects, and a failure here turns a success
    // into exit 4 without hiding an earlier code.
    try {
        facade.Disconnect();
    } catch (const std::exception &e) {
        // Both errors are told, the first one first.
        error = error.isEmpty() ? QString::fromUtf8(e.what()) : error + QLatin1Char('\n') + QString::fromUtf8(e.what());
        if (code == ecSuccess)
            code = ecRefused;
    }
    return report.Finish(code, error);
}
