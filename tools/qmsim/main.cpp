// qmsim — a virtual fiscal printer on TCP or a pseudo-terminal.
#include "SimFaults.h"
#include "SimJournal.h"
#include "SimPrinter.h"
#include "SimProtocol.h"
#include "SimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>

#include "QuillmarkVersion.h"

using namespace qmsim;

namespace {

// "\x1B", "\r", "\n", "\t" and "\\" in --noise.
QByteArray Unescape(const QString &text)
{
    // Works on Latin-1 bytes, one at a time. A backslash as the very last character is copied
    // unchanged. "\x" takes exactly the next two characters as a hex byte, so "\x1B" gives one
    // 0x1B byte.
    QByteArray in = text.toLatin1(), out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        // Any escape other than x, r, n and t stands for the character itself, so "\\" gives one
        // backslash and "\q" gives "q".
        const char c = in[++i];
        // The i + 2 < size test needs two characters after the 'x'. With fewer, as in "\x1", the
        // 'x' falls through to the last branch and is kept literally, giving "x1".
        if (c == 'x' && i + 2 < in.size()) {
            out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else out += c;
    }
    return out;
}

// "23,8,5,0,zw,--,--": the seven rates A..G.
bool ParseRates(const QString &text, SimPrinter &p)
{
    // The string must have exactly seven comma-separated items, mapped in order to rates[0..6].
    // The function returns false at the first bad item. Rates before that item are already
    // changed, but main exits on false.
    const QStringList items = text.split(',');
    if (items.size() != 7)
        return false;
    for (int i = 0; i < 7; ++i) {
        const QString v = items[i].trimmed();
        SimRate &r = p.rates[i];
        // "--" makes a rate inactive. "zw" (in any case) keeps it active but exempt. Anything else
        // must parse with ParseGrosze.
        r.active = v != QLatin1String("--");
        r.exempt = v.compare(QLatin1String("zw"), Qt::CaseInsensitive) == 0;
        // Cleared first so inactive and exempt rates always carry zero hundredths.
        r.hundredths = 0;
        if (r.active && !r.exempt) {
            const auto g = ParseGrosze(v);
            if (!g)
                return false;
            r.hundredths = int(*g);
        }
    }
    return true;
}

// Signal handler for SIGTERM and SIGINT. It makes app.exec() return, so main ends through its
// normal return path.
void Quit(int) { QCoreApplication::quit(); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qmsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_VERSION));
    // Installed before option parsing, so Ctrl+C ends the event loop instead of killing the
    // process outright.
    std::signal(SIGTERM, Quit);
    std::signal(SIGINT, Quit);

    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Virtual fiscal printer. Protocols: ") + SimProtocolNames().join(", ") +
        QStringLiteral("\n\nFault rules name the Nth command (queries included, counted from the start;"
                       " N may be * for every one) whose text matches PATTERN, a regular expression."
                       " Each rule that fires writes {\"type\":\"fault\",\"fault\":\"<rule>\","
                       "\"command\":\"<text>\"} to the journal and a line to stderr."));
    cli.addHelpOption();
    cli.addVersionOption();
    cli.addOptions({
        {"protocol", "Wire protocol.", "name"},
        {"listen", "Listen on TCP HOST:PORT (port 0 picks a free one).", "host:port"},
        {"pty", "Create a pseudo-terminal and link PATH to it.", "path"},
        {"journal", "Append frames and printed documents as JSON lines to FILE.", "file"},
        {"port-file", "Write the TCP port in use to FILE once listening.", "file"},
        {"fail", "Refuse the Nth command matching PATTERN with error CODE; it is not carried out.",
         "n:pattern:code"},
        {"drop", "Cut the connection when the Nth command matching PATTERN arrives, before it is carried out"
                 " (a pseudo-terminal goes quiet instead).", "n:pattern"},
        {"die", "End the process when the Nth command matching PATTERN arrives, before it is carried out"
                " (a printer switched off).", "n:pattern"},
        {"busy", "Carry out the Nth command matching PATTERN at once, but hold back its reply and every"
                 " later one for MS milliseconds (a long printout).", "n:pattern:ms"},
        {"drop-after", "Carry out the Nth command matching PATTERN, then cut the connection before its"
                       " reply. A bare number N is --drop-after-bytes N.", "n:pattern"},
        {"die-after", "Carry out the Nth command matching PATTERN (the journal records what it printed),"
                      " then end the process without answering.", "n:pattern"},
        {"drop-after-bytes", "Cut the connection once N bytes were received.", "n"},
        {"delay", "Delay every reply by MS milliseconds.", "ms"},
        {"chunk", "Split replies into chunks of N bytes.", "n"},
        {"noise", "Bytes sent before every reply (\\xNN escapes).", "bytes"},
        {"baud", "Pace output at this baud rate.", "rate"},
        {"silent", "Never answer."},
        {"state", "Keep the printer's counters (document numbers, cash, the day's totals) in FILE across"
                  " runs, as a printer keeps them while switched off.", "file"},
        {"journal-commands", "Journal every command's text as the fault patterns see it."},
        {"online", "Report an online printer version."},
        {"version-text", "The version the printer reports.", "text"},
        {"rates", "Tax rates A..G, e.g. 23,8,5,0,zw,--,--", "list"},
        {"cash", "Cash in the drawer at start.", "amount"},
    });
    // QCommandLineParser::process handles --help and --version itself and exits on an unknown
    // option, so nothing below runs in those cases.
    cli.process(app);

    SimPrinter printer;
    SimJournal journal;
    SimFaults faults;
    // The online flag is read once here. ctx.saveState is assigned further down, and only when
    // --state is given.
    SimContext ctx{printer, journal, faults, cli.isSet("online"), {}};
    // The fiscal close is what makes a document printed; the "document"
    // line may follow later (after the footer) or never (switched off).
    printer.onClosed = [&journal](const SimDocument &d) {
        journal.Record(QJsonObject{{"type", "closed"},
                                   {"kind", d.kind == SimDocKind::Invoice ? "invoice" : "receipt"},
                                   {"number", d.number}});
    };

    // Every start-up error goes through here: one "qmsim:" line on stderr and exit status 2.
    auto fail = [](const QString &text) {
        std::fprintf(stderr, "qmsim: %s\n", qPrintable(text));
        return 2;
    };
    if (!journal.Open(cli.value("journal")))
        return fail(QStringLiteral("cannot open journal %1").arg(cli.value("journal")));
    // The journal is opened before faults receive it, so a rule that fires can record itself from
    // the first command on.
    faults.SetJournal(&journal);
    faults.journalCommands = cli.isSet("journal-commands");
    bool ok = true;
    // Collects --drop-after-bytes values plus bare-number --drop-after values. Only the last one
    // in the list is used.
    QStringList dropAfterBytes = cli.values("drop-after-bytes");
    const std::pair<const char *, SimFaults::Kind> kinds[] = {
        {"fail", SimFaults::Kind::Fail},          {"drop", SimFaults::Kind::Drop},
        {"die", SimFaults::Kind::Die},            {"busy", SimFaults::Kind::Busy},
        {"drop-after", SimFaults::Kind::DropAfter}, {"die-after", SimFaults::Kind::DieAfter},
    };
    // Rules are added option by option in this table's order, so all --fail rules come before all
    // --drop rules whatever the command-line order. Within one option, command-line order is kept.
    for (const auto &[option, kind] : kinds)
        for (const QString &rule : cli.values(option)) {
            // "--drop-after N" alone kept its older meaning: a byte count.
            if (kind == SimFaults::Kind::DropAfter && !rule.contains(':')) {
                dropAfterBytes << rule;
                continue;
            }
            if (!faults.AddRule(kind, rule))
                return fail(QStringLiteral("bad --%1 rule: %2").arg(QLatin1String(option), rule));
        }
    // The comma operator assigns first, then tests ok. With "--drop-after-bytes 100 --drop-after
    // 50" the list is ["100","50"] and 50 is used. A non-number makes ok false and ends start-up.
    if (!dropAfterBytes.isEmpty() && (faults.dropAfterBytes = dropAfterBytes.last().toLongLong(&ok), !ok))
        return fail(QStringLiteral("bad --drop-after-bytes"));
    // Only parseability is checked here; the value is not range-checked, so a negative --delay
    // passes as parsed.
    if (cli.isSet("delay") && (faults.delayMs = cli.value("delay").toInt(&ok), !ok))
        return fail(QStringLiteral("bad --delay"));
    if (cli.isSet("chunk") && (faults.chunkSize = cli.value("chunk").toInt(&ok), !ok))
        return fail(QStringLiteral("bad --chunk"));
    if (cli.isSet("baud") && (faults.baud = cli.value("baud").toInt(&ok), !ok))
        return fail(QStringLiteral("bad --baud"));
    // An unset --noise reads as an empty string, so no bytes are added.
    faults.noise = Unescape(cli.value("noise"));
    faults.silent = cli.isSet("silent");
    if (cli.isSet("rates") && !ParseRates(cli.value("rates"), printer))
        return fail(QStringLiteral("bad --rates"));
    if (cli.isSet("cash")) {
        const auto g = ParseGrosze(cli.value("cash"));
        if (!g)
            return fail(QStringLiteral("bad --cash"));
        printer.cash = *g;
    }

    // --rates and --cash are already applied to printer when the protocol is built.
    // RestoreCounters below runs after both.
    auto protocol = CreateSimProtocol(cli.value("protocol"), ctx);
    if (!protocol)
        return fail(QStringLiteral("unknown --protocol '%1' (known: %2)")
                        .arg(cli.value("protocol"), SimProtocolNames().join(", ")));
    if (cli.isSet("version-text"))
        printer.version = cli.value("version-text");
    if (cli.isSet("state")) {
        const QString path = cli.value("state");
        QFile f(path);
        // A missing or unreadable state file is not an error: the printer keeps its start values.
        // Text that is not a JSON object yields an empty QJsonObject for RestoreCounters.
        if (f.open(QIODevice::ReadOnly))
            printer.RestoreCounters(QJsonDocument::fromJson(f.readAll()).object());
        // `last` holds the bytes of the last successful save, so an unchanged snapshot is not
        // written again. QSaveFile replaces the file only on commit, so an interrupted write
        // leaves the previous file. `last` moves only after commit, so a failed save is retried on
        // the next call.
        ctx.saveState = [&printer, path, last = QByteArray()]() mutable {
            const QByteArray now = QJsonDocument(printer.Counters()).toJson(QJsonDocument::Compact);
            if (now == last)
                return;
            QSaveFile out(path);
            if (out.open(QIODevice::WriteOnly) && out.write(now) == now.size() && out.commit())
                last = now;
        };
        // The same function is handed to faults, so counters can be saved before a die rule ends
        // the process.
        faults.beforeSwitchOff = ctx.saveState;
    }

    SimServer server(ctx, std::move(protocol));
    QString error;
    if (cli.isSet("listen")) {
        const QString spec = cli.value("listen");
        const int colon = spec.lastIndexOf(':');
        const uint number = spec.mid(colon + 1).toUInt(&ok);
        if (colon < 0 || !ok)
            return fail(QStringLiteral("bad --listen %1: give HOST:PORT").arg(spec));
        // Checked before narrowing to quint16, which would otherwise wrap 70000 to 4464.
        if (number > 65535)
            return fail(QStringLiteral("bad --listen %1: the port must be 1-65535 (0 picks a free one)").arg(spec));
        const quint16 port = quint16(number);
        if (!server.ListenTcp(QHostAddress(spec.left(colon)), port, &error))
            return fail(error);
        // TcpPort gives the port actually bound, which differs from the request when port 0 was
        // asked for.
        std::fprintf(stderr, "qmsim: listening on %s:%u\n", qPrintable(spec.left(colon)), server.TcpPort());
        if (cli.isSet("port-file")) {
            // The port is written to FILE.tmp, then renamed onto FILE. The old FILE is removed
            // first because QFile::rename does not overwrite an existing target.
            QFile f(cli.value("port-file") + ".tmp");
            if (!f.open(QIODevice::WriteOnly))
                return fail(QStringLiteral("cannot write %1").arg(cli.value("port-file")));
            f.write(QByteArray::number(server.TcpPort()) + '\n');
            f.close();
            QFile::remove(cli.value("port-file"));
            f.rename(cli.value("port-file"));   // readers never see a half-written file
        }
    } else if (cli.isSet("pty")) {
        if (!server.OpenPty(cli.value("pty"), &error))
            return fail(error);
        std::fprintf(stderr, "qmsim: serial device %s\n", qPrintable(cli.value("pty")));
    } else {
        // --listen takes precedence when both --listen and --pty are given.
        return fail(QStringLiteral("give --listen HOST:PORT or --pty PATH"));
    }
    // Flushed so a parent process reading stderr sees the listening or device line before the
    // event loop starts.
    std::fflush(stderr);
    return app.exec();
}
