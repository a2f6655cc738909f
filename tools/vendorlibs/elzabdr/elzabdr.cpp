// Stand-in for the Elzab printer maker's driver library: the exports the
// Elzab driver looks up, simulating one printer in-process. Every export
// returns a 32-bit result code (0 = success); texts are zero-terminated
// Windows-1250; text results go into the caller's 256-byte buffer.
// Every call is journaled (see StandIn.h for the configuration file
// "elzabdr.ini"); keys read here besides the common ones:
//   devicename=<text>        what pDeviceName reports (default "ELZAB D10")
//   devicetype=<dev>:<prog>  what DeviceType reports (default 15:1)
//   vat=<A>,<B>,...          rates in hundredths for ReadVAT; an empty value
//                            gives a printer without rates (all zero)
//   cash=<hundredths>        cash in the drawer when no state file says otherwise
#include "../common/StandIn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using standin::Json;

namespace {

// Size passed to every CopyText call that fills a caller's text buffer, so callers must supply at
// least this many bytes.
constexpr size_t kTextBuffer = 256;   // the callers' text buffers

// Result codes of this library and their texts.
enum : uint32_t {
    // Codes returned by the exports. Success is 0. rcInternal covers an exception thrown in a
    // body, a fault that skips the call, and a fault that replaces the result without its own
    // value.
    rcOK = 0,
    rcPortOpen = 1,
    rcNoLink = 2,
    rcNoDocument = 3,
    rcDocumentOpen = 4,
    rcBadRate = 5,
    rcBadAmount = 6,
    rcNoLines = 7,
    rcBadParameter = 8,
    rcNoRecord = 9,
    rcCashTooLow = 10,
    rcBadDate = 11,
    rcNotSupported = 12,
    rcTimeout = 20,
    rcInternal = 99,
};

// Maps a result code to its UTF-8 text. rcOK and any unlisted code give an empty string.
// pErrMessage converts the text to Windows-1250 for the caller and journals the UTF-8 form.
const char *MessageOf(uint32_t code)
{
    switch (code) {
    case rcPortOpen: return "Nie można otworzyć portu komunikacyjnego";
    case rcNoLink: return "Brak połączenia z drukarką";
    case rcNoDocument: return "Brak otwartego paragonu";
    case rcDocumentOpen: return "Dokument jest już otwarty";
    case rcBadRate: return "Nieprawidłowa stawka VAT";
    case rcBadAmount: return "Nieprawidłowa ilość lub kwota";
    case rcNoLines: return "Paragon nie zawiera pozycji";
    case rcBadParameter: return "Nieprawidłowy parametr";
    case rcNoRecord: return "Brak raportu w pamięci fiskalnej";
    case rcCashTooLow: return "Zbyt mało gotówki w kasie";
    case rcBadDate: return "Nieprawidłowa data lub czas";
    case rcNotSupported: return "Funkcja nieobsługiwana";
    case rcTimeout: return "Przekroczony czas oczekiwania na odpowiedź drukarki";
    default: return "";   // codes without a text
    }
}

// The record pReadDailyFromFM hands out (the library keeps it). Amounts in
// hundredths.
struct TDailyRecord {
    // Daily report number, counting up from 1. pReadDailyFromFM takes 0 to mean the most recent
    // record.
    int32_t Number;
    char Date[11];   // YYYY-MM-DD
    char Time[9];    // hh:mm:ss
    // Filled only by DailyReport. A record rebuilt from the state file leaves the netto, per-kind
    // VAT and cancellation fields at zero.
    int32_t NettoReceipts;
    int32_t VatReceipts;
    int32_t NettoInvoices;
    int32_t VatInvoices;
    int32_t TotalVat;
    int32_t Brutto;
    int32_t CancReceiptsQuantity;
    int32_t CancdReceiptsValue;
    int32_t GTBrutto;
    int32_t GTVat;
    int32_t ReceiptsQuantity;
};

// One item or storno row of the open document. value is quantity times price, rounded to
// hundredths. A storno row has sale false and marks the matching sale row cancelled. Totals skip
// both kinds.
struct Line {
    // Set from Sprzedaz == 1, so 0 means a storno row.
    bool sale = true;
    std::string name;
    // qty is in units of 10^-decimals. rate is a 1-based index into Rates().
    uint32_t rate = 0, info = 0, qty = 0, decimals = 0, price = 0;
    std::string unit;
    int64_t value = 0;
    bool cancelled = false;
};

// A deposit package. param 0 adds qty*price to the document's deposits and param 1 subtracts it.
// Storno rows (2 and 3) are never stored; they remove a matching entry instead.
struct Package {
    uint32_t param = 0, nr = 0, qty = 0, price = 0;
};

struct Payment {
    uint32_t no = 0;
    std::string name;
    // Recorded only for the journal. They don't change the cash, which moves by the document total
    // plus deposits.
    uint32_t total = 0, rest = 0;
};

enum class Kind { None, Receipt, Invoice };

// Everything gathered between ReceiptBegin or pInvoiceBegin and ReceiptEnd or ReceiptCancel. It is
// kept in memory only and is never part of the state file.
struct Document {
    Kind kind = Kind::None;
    std::vector<Line> lines;
    std::vector<Package> packages;
    std::vector<Payment> payments;
    std::vector<std::string> footer;
    // Filled only by pInvoiceBegin, with eight entries in argument order.
    std::vector<std::string> invoice;   // number, six name lines, NIP
    std::string nip, barcode;
    // Sum of all DiscountOrSurcharge calls. CloseDocument subtracts it from the gross total.
    int64_t discount = 0;               // negative: surcharge
};

// Simulated printer state. Only the counters, cash, clock offset, grand totals and the last daily
// record go through SaveState and LoadState. connected, doc and header last only as long as the
// process.
struct Printer {
    bool connected = false;
    uint32_t receiptNo = 0;
    int32_t dailyNo = 0;
    int64_t cash = 0;
    // Offset given to standin::Clock and produced by ClockOffsetFor. It is persisted, so a changed
    // time survives reloads.
    int64_t clockOffset = 0;
    int64_t dayGross = 0, dayVat = 0, dayInvoiceGross = 0, dayInvoiceVat = 0;
    int64_t dayReceipts = 0, dayCancelled = 0, dayCancelledValue = 0;
    int64_t grandGross = 0, grandVat = 0;
    Document doc;
    std::vector<std::string> header;
    std::vector<TDailyRecord> records;
};

// Only its address is used, handed to the StandIn constructor below.
uint32_t ElzabDllAnchor() { return 0; }

// The library's own texts and closing its port need no printer.
standin::StandIn S("elzabdr", reinterpret_cast<const void *>(&ElzabDllAnchor),
                   {"pDllVersion", "ClearDebugMode", "pErrMessage", "CommunicationEnd", "ClosePort"});
// The one printer every export works on. Run holds S.mutex around each access.
Printer P;

// Reads a caller's Windows-1250 text through TextArg and returns UTF-8 for the journal and the
// stored document.
std::string Utf8(const char *text) { return standin::Win1250ToUtf8(standin::TextArg(text)); }

// Formats hundredths with a sign and two decimals, working on the absolute value so the remainder
// is never negative. For example, -1234 gives "-12.34" and 5 gives "0.05".
std::string Hundredths(int64_t v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "",
                  (long long)(std::llabs(v) / 100), (long long)(std::llabs(v) % 100));
    return text;
}

// Returns seven rate slots in hundredths and sets count to how many are configured. Without a
// "vat" key it gives 2300, 800 and 500 plus four zeros, with count 7. With the key, empty parts
// and anything past the seventh are skipped: "2300,,800" gives count 2 and slots 2300, 800, 0 and
// so on.
std::vector<uint32_t> Rates(uint32_t &count)
{
    std::vector<uint32_t> rates = {2300, 800, 500, 0, 0, 0, 0};
    count = 7;
    if (S.Has("vat")) {
        rates.assign(7, 0);
        count = 0;
        for (const std::string &part : standin::Split(S.Value("vat"), ',')) {
            if (part.empty() || count == 7)
                continue;
            rates[count++] = uint32_t(standin::ToInt(part));
        }
    }
    return rates;
}

// Replaces the in-memory counters from the state file, but only when S.StateChanged reports a
// change. Calls between changes keep the values already held in P.
void LoadState()
{
    if (!S.StateChanged())
        return;
    auto st = S.ReadState();
    auto num = [&](const char *k, int64_t def = 0) {
        auto it = st.find(k);
        return it == st.end() ? def : standin::ToInt(it->second, def);
    };
    P.receiptNo = uint32_t(num("receipt"));
    P.dailyNo = int32_t(num("daily"));
    // The configured "cash" value applies only when the state file has no "cash" entry. Missing
    // both gives 0.
    P.cash = num("cash", standin::ToInt(S.Value("cash"), 0));
    P.clockOffset = num("clock");
    P.dayGross = num("day.gross");
    P.dayVat = num("day.vat");
    P.dayInvoiceGross = num("day.invoicegross");
    P.dayInvoiceVat = num("day.invoicevat");
    P.dayReceipts = num("day.receipts");
    P.dayCancelled = num("day.cancelled");
    P.dayCancelledValue = num("day.cancelledvalue");
    P.grandGross = num("grand.gross");
    P.grandVat = num("grand.vat");
    // Older daily records are dropped here. At most one record, for the last report, is rebuilt
    // from the "last.*" keys.
    P.records.clear();
    if (P.dailyNo > 0) {
        TDailyRecord r{};
        r.Number = P.dailyNo;
        standin::CopyText(r.Date, sizeof r.Date, st["last.date"]);
        standin::CopyText(r.Time, sizeof r.Time, st["last.time"]);
        r.Brutto = int32_t(num("last.brutto"));
        r.TotalVat = int32_t(num("last.vat"));
        r.ReceiptsQuantity = int32_t(num("last.receipts"));
        // Grand totals come from the current counters, not from values stored with the record.
        r.GTBrutto = int32_t(P.grandGross);
        r.GTVat = int32_t(P.grandVat);
        P.records.push_back(r);
    }
}

// Writes every persisted counter after each call. The "last.*" keys are written only once a daily
// record exists, and only the newest record is saved.
void SaveState()
{
    std::map<std::string, std::string> st;
    st["receipt"] = std::to_string(P.receiptNo);
    st["daily"] = std::to_string(P.dailyNo);
    st["cash"] = std::to_string(P.cash);
    st["clock"] = std::to_string(P.clockOffset);
    st["day.gross"] = std::to_string(P.dayGross);
    st["day.vat"] = std::to_string(P.dayVat);
    st["day.invoicegross"] = std::to_string(P.dayInvoiceGross);
    st["day.invoicevat"] = std::to_string(P.dayInvoiceVat);
    st["day.receipts"] = std::to_string(P.dayReceipts);
    st["day.cancelled"] = std::to_string(P.dayCancelled);
    st["day.cancelledvalue"] = std::to_string(P.dayCancelledValue);
    st["grand.gross"] = std::to_string(P.grandGross);
    st["grand.vat"] = std::to_string(P.grandVat);
    if (!P.records.empty()) {
        const TDailyRecord &r = P.records.back();
        st["last.date"] = r.Date;
        st["last.time"] = r.Time;
        st["last.brutto"] = std::to_string(r.Brutto);
        st["last.vat"] = std::to_string(r.TotalVat);
        st["last.receipts"] = std::to_string(r.ReceiptsQuantity);
    }
    S.WriteState(st);
}

// What an export requires before its body runs. Document implies Link.
enum class Needs { Nothing, Link, Document };

// Runs one export: configuration, injected failure, link/document checks,
// the body, the state file and the journal line.
uint32_t Run(const char *name, const Json &args, Needs needs,
             const std::function<uint32_t(Json &out)> &body)
{
    // The order of steps matters. Configuration and state are reloaded before any check, so an
    // edited file or a state written elsewhere takes effect on this call.
    std::lock_guard lock(S.mutex);
    S.Reload();
    LoadState();
    Json line;
    line.Str("call", name).Raw("args", args.Text());
    uint32_t code = rcOK;
    Json out;
    const standin::Fault fault = S.TakeFault(name);
    // A fault that doesn't run the call skips the checks and the body entirely.
    if (!fault.RunsCall()) {
        code = rcInternal;
    } else if (needs != Needs::Nothing && !P.connected) {
        code = rcNoLink;
    } else if (needs == Needs::Document && P.doc.kind == Kind::None) {
        code = rcNoDocument;
    } else {
        // Any exception from the body becomes rcInternal, so no exception crosses the exported
        // boundary.
        try {
            code = body(out);
        } catch (...) {
            code = rcInternal;
        }
    }
    // Applies after the body has run. Changes the body made to P stay and are saved even though
    // the caller sees a failure.
    if (fault.ReplacesResult()) {
        // Refused, or carried out and then reported as failed.
        code = fault.values.empty() ? rcInternal : uint32_t(fault.values.front());
        line.Bool("injected", true);
    }
    // Delays the return after the body has run, while S.mutex is still held, so other exports wait
    // as well.
    if (const int ms = fault.BusyMs(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    S.CallEnded(name, code == rcOK);
    line.Int("result", code);
    // An empty out object is left out of the journal line.
    if (out.Text() != "{}")
        line.Raw("out", out.Text());
    // Saved on every path, success or failure.
    SaveState();
    S.JournalCall(line.Text());
    return code;
}

// Always returns rcNotSupported. Because it goes through Run with Needs::Nothing, these calls are
// journaled, work without a link and can still take injected faults.
uint32_t Stub(const char *name)
{
    return Run(name, Json(), Needs::Nothing, [](Json &) { return uint32_t(rcNotSupported); });
}

// Extracts the VAT contained in a gross amount with rate in hundredths, rounding half up. For
// example, gross 12300 at rate 2300 gives (28290000 + 6150) / 12300, which is 2300. A rate of 0
// gives 0.
int64_t LineVat(int64_t gross, uint32_t rate)
{
    return rate ? (gross * rate + (10000 + rate) / 2) / (10000 + rate) : 0;
}

// Closes the open document: totals, counters, cash and the journal record.
uint32_t CloseDocument(uint32_t rabat)
{
    Document &d = P.doc;
    uint32_t count = 0;
    // Rates are read again at close, so a "vat" change made while the document was open applies to
    // its VAT.
    const std::vector<uint32_t> rates = Rates(count);
    int64_t gross = 0, vat = 0;
    std::vector<std::string> lines;
    for (const Line &l : d.lines) {
        if (!l.sale || l.cancelled)
            continue;
        gross += l.value;
        // rate was checked to be 1..7 when the item was added, so the index stays within the seven
        // slots. VAT is taken from each line's value before the document discount.
        vat += LineVat(l.value, rates[std::min<uint32_t>(l.rate, 7) - 1]);
        lines.push_back(Json().Str("name", l.name).Int("rate", l.rate).Int("qty", l.qty)
                            .Int("decimals", l.decimals).Str("unit", l.unit)
                            .Int("price", l.price).Int("value", l.value).Text());
    }
    if (lines.empty())
        return rcNoLines;
    // A surcharge is stored as a negative discount, so this raises the total.
    gross -= d.discount;
    int64_t deposits = 0;
    std::vector<std::string> packages;
    for (const Package &p : d.packages) {
        const int64_t v = int64_t(p.qty) * p.price;
        // Issued packages (param 0) add to deposits and returned ones (param 1) subtract.
        deposits += p.param == 0 ? v : -v;
        packages.push_back(Json().Int("param", p.param).Int("qty", p.qty).Int("price", p.price).Text());
    }
    std::vector<std::string> payments;
    for (const Payment &p : d.payments)
        payments.push_back(Json().Int("no", p.no).Str("name", p.name).Int("total", p.total)
                               .Int("rest", p.rest).Text());
    std::vector<std::string> footer;
    for (const std::string &f : d.footer)
        footer.push_back(Json::Quote(f));

    // Counters change only once at least one live sale line exists.
    ++P.receiptNo;
    // Cash moves by the discounted total plus deposits whatever payments were recorded. For
    // example, a total of 1000 with a 50 deposit issued adds 1050.
    P.cash += gross + deposits;
    // Invoice totals go to their own daily counters, but both kinds count as receipts and feed the
    // grand totals.
    if (d.kind == Kind::Invoice) {
        P.dayInvoiceGross += gross;
        P.dayInvoiceVat += vat;
    } else {
        P.dayGross += gross;
        P.dayVat += vat;
    }
    ++P.dayReceipts;
    P.grandGross += gross;
    P.grandVat += vat;

    Json doc;
    doc.Str("type", "document").Str("kind", d.kind == Kind::Invoice ? "invoice" : "receipt")
        .Int("number", P.receiptNo).Raw("lines", standin::JsonArray(lines))
        .Raw("packages", standin::JsonArray(packages)).Raw("payments", standin::JsonArray(payments))
        .Raw("footer", standin::JsonArray(footer)).Str("nip", d.nip).Str("barcode", d.barcode)
        .Int("discount", d.discount).Int("rabat", rabat).Int("total", gross).Int("deposits", deposits);
    if (d.kind == Kind::Invoice) {
        std::vector<std::string> inv;
        for (const std::string &s : d.invoice)
            inv.push_back(Json::Quote(s));
        doc.Raw("invoice", standin::JsonArray(inv));
    }
    S.Later(doc.Text());
    // Resetting the document also drops the recorded payments and footer lines.
    P.doc = Document();
    return rcOK;
}

// Accepts years 2000..2099. The month table allows February 29 in every year, so day 29 is never
// rejected for February.
bool ValidDate(uint32_t y, uint32_t m, uint32_t d)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return y >= 2000 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && int(d) <= days[m - 1];
}

} // namespace

// ---- link ----

STANDIN_API uint32_t STANDIN_CALL pDllVersion(char *Ver)
{
    return Run("pDllVersion", Json(), Needs::Nothing, [&](Json &out) {
        // The same version text goes to the caller's buffer and to the journal.
        standin::CopyText(Ver, kTextBuffer, "elzabdr stand-in 1.0");
        out.Str("Ver", "elzabdr stand-in 1.0");
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL ClearDebugMode()
{
    return Run("ClearDebugMode", Json(), Needs::Nothing, [](Json &) { return uint32_t(rcOK); });
}

// Marks the link up only if the port is 1..256 and the speed is one of the five listed rates.
// Timeout is only journaled.
STANDIN_API uint32_t STANDIN_CALL CommunicationInit(uint32_t PortNo, uint32_t Speed, uint32_t Timeout)
{
    Json args;
    args.Int("PortNo", PortNo).Int("Speed", Speed).Int("Timeout", Timeout);
    return Run("CommunicationInit", args, Needs::Nothing, [&](Json &) {
        if (PortNo == 0 || PortNo > 256)
            return uint32_t(rcPortOpen);
        if (Speed != 9600 && Speed != 19200 && Speed != 38400 && Speed != 57600 && Speed != 115200)
            return uint32_t(rcBadParameter);
        P.connected = true;
        return uint32_t(rcOK);
    });
}

// Only checks that the address is non-empty and the port is 1..65535. The address itself isn't
// parsed.
STANDIN_API uint32_t STANDIN_CALL CommunicationInit2(const char *IPAddr, uint32_t IPPort, uint32_t Timeout)
{
    Json args;
    args.Str("IPAddr", Utf8(IPAddr)).Int("IPPort", IPPort).Int("Timeout", Timeout);
    return Run("CommunicationInit2", args, Needs::Nothing, [&](Json &) {
        if (standin::TextArg(IPAddr).empty() || IPPort == 0 || IPPort > 65535)
            return uint32_t(rcPortOpen);
        P.connected = true;
        return uint32_t(rcOK);
    });
}

// Drops the link but leaves any open document in P.doc. After a new CommunicationInit that
// document can be continued or closed.
STANDIN_API uint32_t STANDIN_CALL CommunicationEnd()
{
    return Run("CommunicationEnd", Json(), Needs::Nothing, [](Json &) {
        P.connected = false;
        return uint32_t(rcOK);
    });
}

// Same effect as CommunicationEnd.
STANDIN_API uint32_t STANDIN_CALL ClosePort()
{
    return Run("ClosePort", Json(), Needs::Nothing, [](Json &) {
        P.connected = false;
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pErrMessage(uint32_t ErrNo, char *EMessage)
{
    Json args;
    args.Int("ErrNo", ErrNo);
    // Always succeeds. An unknown ErrNo gives an empty text rather than an error.
    return Run("pErrMessage", args, Needs::Nothing, [&](Json &out) {
        standin::CopyText(EMessage, kTextBuffer, standin::Utf8ToWin1250(MessageOf(ErrNo)));
        out.Str("EMessage", MessageOf(ErrNo));
        return uint32_t(rcOK);
    });
}

// ---- printer information ----

STANDIN_API uint32_t STANDIN_CALL ReadVAT(uint32_t *Ile, uint32_t *A, uint32_t *B, uint32_t *C,
                                          uint32_t *D, uint32_t *E, uint32_t *F, uint32_t *G)
{
    // The buffers get all seven slots, unconfigured ones as 0. Ile gets the configured count,
    // which pReceiptItem also uses to reject rates above it.
    return Run("ReadVAT", Json(), Needs::Link, [&](Json &out) {
        uint32_t count = 0;
        const std::vector<uint32_t> r = Rates(count);
        // Null pointers are skipped, so callers may ask only for the rates they need.
        uint32_t *slots[] = {A, B, C, D, E, F, G};
        if (Ile)
            *Ile = count;
        std::vector<std::string> values;
        for (int i = 0; i < 7; ++i) {
            if (slots[i])
                *slots[i] = r[i];
            values.push_back(std::to_string(r[i]));
        }
        out.Int("Ile", count).Raw("rates", standin::JsonArray(values));
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pDeviceName(char *Name)
{
    return Run("pDeviceName", Json(), Needs::Link, [&](Json &out) {
        const std::string name = S.Value("devicename", "ELZAB D10");
        standin::CopyText(Name, kTextBuffer, standin::Utf8ToWin1250(name));
        out.Str("Name", name);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL DeviceType(uint8_t *Dev, uint32_t *Prog)
{
    return Run("DeviceType", Json(), Needs::Link, [&](Json &out) {
        // "devicetype" is split at ':'. A missing or unparsable part falls back to 15 for Dev and
        // 1 for Prog, and Dev is truncated to 8 bits.
        const std::vector<std::string> parts = standin::Split(S.Value("devicetype", "15:1"), ':');
        const uint8_t dev = uint8_t(standin::ToInt(parts.empty() ? "" : parts[0], 15));
        const uint32_t prog = uint32_t(standin::ToInt(parts.size() > 1 ? parts[1] : "", 1));
        if (Dev)
            *Dev = dev;
        if (Prog)
            *Prog = prog;
        out.Int("Dev", dev).Int("Prog", prog);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pReadClock(char *Time)
{
    return Run("pReadClock", Json(), Needs::Link, [&](Json &out) {
        const standin::ClockParts c = standin::Clock(P.clockOffset);
        char text[32];
        // Format is yy.mm.dd;hh:mm:ss with a two-digit year, built from the clock moved by the
        // stored offset.
        std::snprintf(text, sizeof text, "%02d.%02d.%02d;%02d:%02d:%02d", c.year % 100, c.month,
                      c.day, c.hour, c.minute, c.second);
        standin::CopyText(Time, kTextBuffer, text);
        out.Str("Time", text);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL ChangeTime(uint32_t Hour, uint32_t Minute)
{
    Json args;
    args.Int("Hour", Hour).Int("Minute", Minute);
    // Hour 0..23 and Minute 0..59. It is refused while a document is open, and only the time of
    // day is moved, through the offset.
    return Run("ChangeTime", args, Needs::Link, [&](Json &) {
        if (Hour > 23 || Minute > 59)
            return uint32_t(rcBadDate);
        if (P.doc.kind != Kind::None)
            return uint32_t(rcDocumentOpen);
        P.clockOffset = standin::ClockOffsetFor(int(Hour), int(Minute), P.clockOffset);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL ReceiptNumber(uint32_t *Numer)
{
    return Run("ReceiptNumber", Json(), Needs::Link, [&](Json &out) {
        // This is the number of the last closed document. It starts at 0 and rises by one in each
        // CloseDocument.
        if (Numer)
            *Numer = P.receiptNo;
        out.Int("Numer", P.receiptNo);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pReadTotal(char *sTotal)
{
    return Run("pReadTotal", Json(), Needs::Link, [&](Json &out) {
        // Reports the simulated drawer cash as text, such as "1050.00" for 105000.
        standin::CopyText(sTotal, kTextBuffer, Hundredths(P.cash));
        out.Str("sTotal", Hundredths(P.cash));
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL WriteHeaderLine(uint32_t lineNo, uint32_t fontType, const char *Text,
                                                  uint32_t centerText)
{
    Json args;
    args.Int("lineNo", lineNo).Int("fontType", fontType).Str("Text", Utf8(Text)).Int("centerText", centerText);
    return Run("WriteHeaderLine", args, Needs::Link, [&](Json &) {
        if (lineNo > 9)
            return uint32_t(rcBadParameter);
        if (P.header.size() <= lineNo)
            P.header.resize(lineNo + 1);
        P.header[lineNo] = Utf8(Text);
        return uint32_t(rcOK);
    });
}

// ---- reports and drawer ----

STANDIN_API uint32_t STANDIN_CALL DailyReport(uint32_t Unconditionally)
{
    Json args;
    args.Int("Unconditionally", Unconditionally);
    // Unconditionally is only journaled. The report is refused while a document is open.
    return Run("DailyReport", args, Needs::Link, [&](Json &out) {
        if (P.doc.kind != Kind::None)
            return uint32_t(rcDocumentOpen);
        const standin::ClockParts c = standin::Clock(P.clockOffset);
        TDailyRecord r{};
        r.Number = ++P.dailyNo;
        std::snprintf(r.Date, sizeof r.Date, "%04d-%02d-%02d", c.year, c.month, c.day);
        std::snprintf(r.Time, sizeof r.Time, "%02d:%02d:%02d", c.hour, c.minute, c.second);
        // Amounts are narrowed to 32 bits as the record layout needs. Netto is gross minus VAT for
        // each kind.
        r.Brutto = int32_t(P.dayGross + P.dayInvoiceGross);
        r.TotalVat = int32_t(P.dayVat + P.dayInvoiceVat);
        r.NettoReceipts = int32_t(P.dayGross - P.dayVat);
        r.VatReceipts = int32_t(P.dayVat);
        r.NettoInvoices = int32_t(P.dayInvoiceGross - P.dayInvoiceVat);
        r.VatInvoices = int32_t(P.dayInvoiceVat);
        r.CancReceiptsQuantity = int32_t(P.dayCancelled);
        r.CancdReceiptsValue = int32_t(P.dayCancelledValue);
        r.GTBrutto = int32_t(P.grandGross);
        r.GTVat = int32_t(P.grandVat);
        r.ReceiptsQuantity = int32_t(P.dayReceipts);
        P.records.push_back(r);
        // Day counters restart after each report. Cash and the grand totals carry on.
        P.dayGross = P.dayVat = P.dayInvoiceGross = P.dayInvoiceVat = 0;
        P.dayReceipts = P.dayCancelled = P.dayCancelledValue = 0;
        out.Int("Number", r.Number).Int("Brutto", r.Brutto);
        S.Later(Json().Str("type", "daily").Int("number", r.Number).Int("brutto", r.Brutto)
                      .Int("receipts", r.ReceiptsQuantity).Text());
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pReadDailyFromFM(int32_t Number, TDailyRecord **data)
{
    Json args;
    args.Int("Number", Number);
    // Number 0 picks the last record. Otherwise the loop keeps the last record with that number.
    return Run("pReadDailyFromFM", args, Needs::Link, [&](Json &out) {
        const TDailyRecord *found = nullptr;
        for (const TDailyRecord &r : P.records)
            if (Number == 0 || r.Number == Number)
                found = &r;
        if (!found)
            return uint32_t(rcNoRecord);
        // One shared copy, overwritten by the next successful call, so a pointer from an earlier
        // call then shows the newer record.
        static TDailyRecord handedOut;   // stays valid after the call, as the caller expects
        handedOut = *found;
        if (data)
            *data = &handedOut;
        out.Int("Number", handedOut.Number);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL MonthlyReport(uint32_t Fiscal, uint32_t Year, uint32_t Month)
{
    Json args;
    args.Int("Fiscal", Fiscal).Int("Year", Year).Int("Month", Month);
    // Only validates. Fiscal must be 0 or 1 and the year 2000..2099, and nothing is printed or
    // counted.
    return Run("MonthlyReport", args, Needs::Link, [&](Json &) {
        if (!ValidDate(Year, Month, 1) || Fiscal > 1)
            return uint32_t(rcBadDate);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL PeriodReport(uint32_t Fiscal, uint32_t yy1, uint32_t mm1, uint32_t dd1,
                                               uint32_t yy2, uint32_t mm2, uint32_t dd2)
{
    Json args;
    args.Int("Fiscal", Fiscal).Int("yy1", yy1).Int("mm1", mm1).Int("dd1", dd1)
        .Int("yy2", yy2).Int("mm2", mm2).Int("dd2", dd2);
    return Run("PeriodReport", args, Needs::Link, [&](Json &) {
        // Dates are compared as yyyymmdd numbers. Equal start and end dates are accepted.
        if (!ValidDate(yy1, mm1, dd1) || !ValidDate(yy2, mm2, dd2)
            || (yy1 * 10000 + mm1 * 100 + dd1) > (yy2 * 10000 + mm2 * 100 + dd2))
            return uint32_t(rcBadDate);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL OpenDrawer(uint32_t DrawerNumber)
{
    Json args;
    args.Int("DrawerNumber", DrawerNumber);
    return Run("OpenDrawer", args, Needs::Link, [&](Json &) {
        // Drawers 0 and 1 are accepted, and nothing changes in the state.
        return uint32_t(DrawerNumber > 1 ? rcBadParameter : rcOK);
    });
}

// ---- documents ----

STANDIN_API uint32_t STANDIN_CALL ReceiptCancel()
{
    // Needs only the link. With no open document it still returns rcOK but counts nothing.
    return Run("ReceiptCancel", Json(), Needs::Link, [](Json &out) {
        if (P.doc.kind != Kind::None) {
            // The cancelled value is the sum of live sale lines, without discount or deposits.
            int64_t value = 0;
            for (const Line &l : P.doc.lines)
                if (l.sale && !l.cancelled)
                    value += l.value;
            ++P.dayCancelled;
            P.dayCancelledValue += value;
            out.Bool("cancelled", true);
            S.Later(Json().Str("type", "cancelled").Int("value", value).Text());
        }
        P.doc = Document();
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL ErasePayments()
{
    return Run("ErasePayments", Json(), Needs::Link, [](Json &) {
        P.doc.payments.clear();
        return uint32_t(rcOK);
    });
}

// Clears only the footer lines gathered by pFillLines.
STANDIN_API uint32_t STANDIN_CALL EraseLines()
{
    return Run("EraseLines", Json(), Needs::Link, [](Json &) {
        P.doc.footer.clear();
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL ReceiptBegin()
{
    return Run("ReceiptBegin", Json(), Needs::Link, [](Json &) {
        if (P.doc.kind != Kind::None)
            return uint32_t(rcDocumentOpen);
        // The reset drops any payments or footer lines filled before this call. pFillPayment and
        // pFillLines need only the link, so they must come after the document is opened.
        P.doc = Document();
        P.doc.kind = Kind::Receipt;
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pInvoiceBegin(const char *Numer, const char *Nazwa1, const char *Nazwa2,
                                                const char *Nazwa3, const char *Nazwa4, const char *Nazwa5,
                                                const char *Nazwa6, const char *NIP)
{
    Json args;
    args.Str("Numer", Utf8(Numer)).Str("Nazwa1", Utf8(Nazwa1)).Str("Nazwa2", Utf8(Nazwa2))
        .Str("Nazwa3", Utf8(Nazwa3)).Str("Nazwa4", Utf8(Nazwa4)).Str("Nazwa5", Utf8(Nazwa5))
        .Str("Nazwa6", Utf8(Nazwa6)).Str("NIP", Utf8(NIP));
    return Run("pInvoiceBegin", args, Needs::Link, [&](Json &) {
        if (P.doc.kind != Kind::None)
            return uint32_t(rcDocumentOpen);
        // An empty NIP is refused. The other texts may be empty.
        if (standin::TextArg(NIP).empty())
            return uint32_t(rcBadParameter);
        P.doc = Document();
        P.doc.kind = Kind::Invoice;
        P.doc.invoice = {Utf8(Numer), Utf8(Nazwa1), Utf8(Nazwa2), Utf8(Nazwa3),
                         Utf8(Nazwa4), Utf8(Nazwa5), Utf8(Nazwa6), Utf8(NIP)};
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pReceiptItem(uint32_t Sprzedaz, const char *Nazwa, uint32_t Stawka,
                                               uint32_t Komunikat, uint32_t Ilosc, uint32_t MP,
                                               const char *Jedn, uint32_t Cena, uint32_t *Wartosc)
{
    Json args;
    args.Int("Sprzedaz", Sprzedaz).Str("Nazwa", Utf8(Nazwa)).Int("Stawka", Stawka)
        .Int("Komunikat", Komunikat).Int("Ilosc", Ilosc).Int("MP", MP).Str("Jedn", Utf8(Jedn))
        .Int("Cena", Cena).Int("Wartosc", Wartosc ? *Wartosc : 0);
    // The checks run in order: rate, then amount, then name and kind. A bad rate is reported even
    // when the name is also empty.
    return Run("pReceiptItem", args, Needs::Document, [&](Json &out) {
        uint32_t count = 0;
        // Only the count is needed. Stawka must also fit within the configured rates.
        Rates(count);
        if (Stawka < 1 || Stawka > 7 || Stawka > count)
            return uint32_t(rcBadRate);
        if (Ilosc == 0 || MP > 3)
            return uint32_t(rcBadAmount);
        if (standin::TextArg(Nazwa).empty() || Sprzedaz > 1)
            return uint32_t(rcBadParameter);
        // scale is 10^MP. MP is capped at 3, so scale is at most 1000.
        int64_t scale = 1;
        for (uint32_t i = 0; i < MP; ++i)
            scale *= 10;
        Line l;
        l.sale = Sprzedaz == 1;
        l.name = Utf8(Nazwa);
        l.rate = Stawka;
        l.info = Komunikat;
        l.qty = Ilosc;
        l.decimals = MP;
        l.unit = Utf8(Jedn);
        l.price = Cena;
        // Rounded half up. For example, Ilosc 1500 with MP 3 and Cena 399 gives (598500 + 500) /
        // 1000, which is 599.
        l.value = (int64_t(Ilosc) * Cena + scale / 2) / scale;
        // A storno must match a live sale line on name, rate, quantity, decimals and price. The
        // first such line is marked cancelled and the storno row is then added as well.
        if (!l.sale) {
            auto it = std::find_if(P.doc.lines.begin(), P.doc.lines.end(), [&](const Line &o) {
                return o.sale && !o.cancelled && o.name == l.name && o.rate == l.rate
                    && o.qty == l.qty && o.decimals == l.decimals && o.price == l.price;
            });
            if (it == P.doc.lines.end())
                return uint32_t(rcBadParameter);
            it->cancelled = true;
        }
        P.doc.lines.push_back(l);
        if (Wartosc)
            *Wartosc = uint32_t(l.value);
        out.Int("Wartosc", l.value);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL PackageItem(uint32_t Param, uint16_t Nr, uint16_t Ilosc, uint32_t Cena)
{
    Json args;
    args.Int("Param", Param).Int("Nr", Nr).Int("Ilosc", Ilosc).Int("Cena", Cena);
    return Run("PackageItem", args, Needs::Document, [&](Json &) {
        // Param 0 issues and 1 returns a package, while 2 and 3 reverse an earlier 0 or 1.
        if (Param > 3)
            return uint32_t(rcBadParameter);
        if (Ilosc == 0)
            return uint32_t(rcBadAmount);
        if (Param >= 2) {   // storno of an issued (2) or returned (3) package
            // The first package with the same kind, number, quantity and price is removed. Without
            // an exact match the storno is refused.
            auto it = std::find_if(P.doc.packages.begin(), P.doc.packages.end(), [&](const Package &p) {
                return p.param == Param - 2 && p.nr == Nr && p.qty == Ilosc && p.price == Cena;
            });
            if (it == P.doc.packages.end())
                return uint32_t(rcBadParameter);
            P.doc.packages.erase(it);
            return uint32_t(rcOK);
        }
        P.doc.packages.push_back({Param, Nr, Ilosc, Cena});
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL DiscountOrSurcharge(uint32_t Discount, uint32_t Kwota)
{
    Json args;
    args.Int("Discount", Discount).Int("Kwota", Kwota);
    // Discount 1 lowers the total and 0 adds a surcharge. Both accumulate in doc.discount.
    return Run("DiscountOrSurcharge", args, Needs::Document, [&](Json &) {
        if (Discount > 1)
            return uint32_t(rcBadParameter);
        if (Kwota == 0)
            return uint32_t(rcBadAmount);
        int64_t total = 0;
        for (const Line &l : P.doc.lines)
            if (l.sale && !l.cancelled)
                total += l.value;
        const int64_t change = Discount ? int64_t(Kwota) : -int64_t(Kwota);
        // The accumulated discount must stay below the live sale total. For example, with a total
        // of 1000, discounts of 400 and then 600 are refused at the second. A surcharge always
        // passes this test.
        if (P.doc.discount + change >= total)
            return uint32_t(rcBadAmount);
        P.doc.discount += change;
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL fillAdditionalReceiptBarcode(const char *Text, uint32_t remainingLines)
{
    Json args;
    args.Str("Text", Utf8(Text)).Int("remainingLines", remainingLines);
    // remainingLines is only journaled. A later call replaces the barcode.
    return Run("fillAdditionalReceiptBarcode", args, Needs::Document, [&](Json &) {
        if (standin::TextArg(Text).empty())
            return uint32_t(rcBadParameter);
        P.doc.barcode = Utf8(Text);
        return uint32_t(rcOK);
    });
}

// Shared by both payment exports, which differ only in the journaled call name. Needs only the
// link, and entries collect in P.doc until the document is closed or reset.
static uint32_t FillPayment(const char *name, uint32_t PaymentNo, const char *PaymentName, uint32_t Total,
                            uint32_t Rest)
{
    Json args;
    args.Int("PaymentNo", PaymentNo).Str("PaymentName", Utf8(PaymentName)).Int("Total", Total).Int("Rest", Rest);
    return Run(name, args, Needs::Link, [&](Json &) {
        // Payment numbers 1..16 are accepted. Total and Rest aren't checked.
        if (PaymentNo < 1 || PaymentNo > 16)
            return uint32_t(rcBadParameter);
        P.doc.payments.push_back({PaymentNo, Utf8(PaymentName), Total, Rest});
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pFillPayment(uint32_t PaymentNo, const char *PaymentName, uint32_t Total,
                                               uint32_t Rest)
{
    return FillPayment("pFillPayment", PaymentNo, PaymentName, Total, Rest);
}

STANDIN_API uint32_t STANDIN_CALL pSendPayment(uint32_t PaymentNo, const char *PaymentName, uint32_t Total,
                                               uint32_t Rest)
{
    return FillPayment("pSendPayment", PaymentNo, PaymentName, Total, Rest);
}

STANDIN_API uint32_t STANDIN_CALL pFillLines(uint32_t Nr, const char *Line, uint32_t *FreeLines)
{
    Json args;
    args.Int("Nr", Nr).Str("Line", Utf8(Line)).Int("FreeLines", FreeLines ? *FreeLines : 0);
    // At most three footer lines per document. Nr is only journaled, and lines are kept in call
    // order.
    return Run("pFillLines", args, Needs::Link, [&](Json &out) {
        constexpr uint32_t kMaxLines = 3;
        if (P.doc.footer.size() >= kMaxLines)
            return uint32_t(rcBadParameter);
        P.doc.footer.push_back(Utf8(Line));
        // Reports the lines still free. For example, after the first line FreeLines is 2, and a
        // fourth call is refused.
        const uint32_t free = kMaxLines - uint32_t(P.doc.footer.size());
        if (FreeLines)
            *FreeLines = free;
        out.Int("FreeLines", free);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL pReceiptPurchaserNIP(const char *NIP)
{
    Json args;
    args.Str("NIP", Utf8(NIP));
    return Run("pReceiptPurchaserNIP", args, Needs::Document, [&](Json &) {
        // Only digits are counted, so separators are allowed. "123-456-78-90" passes with 10
        // digits. A later call replaces the stored NIP.
        const std::string nip = standin::TextArg(NIP);
        size_t digits = 0;
        for (char c : nip)
            digits += (c >= '0' && c <= '9');
        if (digits < 10)
            return uint32_t(rcBadParameter);
        P.doc.nip = Utf8(NIP);
        return uint32_t(rcOK);
    });
}

STANDIN_API uint32_t STANDIN_CALL ReceiptEnd(uint32_t Rabat)
{
    Json args;
    args.Int("Rabat", Rabat);
    // Rabat is passed through to the document record only.
    return Run("ReceiptEnd", args, Needs::Document, [&](Json &) { return CloseDocument(Rabat); });
}

// ---- looked up by the driver, never called by it ----

#define ELZAB_STUB(name) \
    STANDIN_API uint32_t STANDIN_CALL name() { return Stub(#name); }

// Each stub is declared without parameters and answers through Stub.
ELZAB_STUB(OpenPort)
ELZAB_STUB(OpenPort2)
ELZAB_STUB(IsCodePage1250)
ELZAB_STUB(PrintControl)
ELZAB_STUB(SetVAT)
ELZAB_STUB(xReadVAT)
ELZAB_STUB(pCurrencyPayment1)
ELZAB_STUB(pCurrencyPayment2)
ELZAB_STUB(pDllAuthor)
ELZAB_STUB(PrintSubtotal)
ELZAB_STUB(LockedArticlesReport)
ELZAB_STUB(PrintResume)
ELZAB_STUB(ReceiptConditions)
ELZAB_STUB(pCharsInArticleName)
ELZAB_STUB(pReceiptItemEx)
ELZAB_STUB(ReceiptEndEx)
ELZAB_STUB(DailyReportNumber)
ELZAB_STUB(ReadStatus)
ELZAB_STUB(NumberReport)
ELZAB_STUB(WriteLineFeed)
ELZAB_STUB(PrinterStatusReport)
ELZAB_STUB(pReadUniqueNumber)
ELZAB_STUB(pControlPrintout)
ELZAB_STUB(pDisplayFP600)
ELZAB_STUB(pReadSelTotal)
ELZAB_STUB(sCharsInArticleName)
ELZAB_STUB(sDeviceName)
ELZAB_STUB(sDllVersion)
ELZAB_STUB(sDllAuthor)
ELZAB_STUB(sErrMessage)
ELZAB_STUB(sFillPayment)
ELZAB_STUB(sFillLines)
ELZAB_STUB(sReceiptItem)
ELZAB_STUB(sReadClock)
ELZAB_STUB(sReadUniqueNumber)
ELZAB_STUB(sReadTotal)
ELZAB_STUB(ReadSelTotal)
ELZAB_STUB(RSSequence)
ELZAB_STUB(sDisplayFP600)
ELZAB_STUB(SetDebugMode)
ELZAB_STUB(pWriteLogo)
ELZAB_STUB(pWriteECRCashierCode)
ELZAB_STUB(fillAdditionalReceiptLines)
ELZAB_STUB(pWriteFooterLines)
ELZAB_STUB(pReadFooterLines)
ELZAB_STUB(NonFiscalPrintoutBegin)
ELZAB_STUB(pNonFiscalPrintoutLine)
ELZAB_STUB(NonFiscalPrintoutEnd)
ELZAB_STUB(OptimizeTransmission)
ELZAB_STUB(CancellationReason)
ELZAB_STUB(pReadDailyTotalizers)
ELZAB_STUB(pReadDailyCounters)
