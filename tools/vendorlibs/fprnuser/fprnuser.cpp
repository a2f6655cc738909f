// Stand-in for the Farex printer maker's library: the exports the Farex
// driver looks up, simulating one printer in-process.
//
// Calling rules: "OpenFPrn" and "CloseFPrn" return 0 on success; every "cm"
// command returns the seven-value result TReturnValues (P0 < 0: failure,
// P0 and P1 tell which) and takes the reply buffer and its length as its last
// two arguments. A command called without a buffer only reports the length
// its reply needs and does nothing else; the item commands (cmSaleItem,
// cmCancelItem) always run, since they are sent with whatever buffer the
// previous command left. With a buffer the reply is written (cut to the
// buffer's length) and the length set to what was written.
//
// Replies: "O0" for a command that ran; the tax-rate table "O0" followed by
// seven 4-character fields; the 48-byte status text (1-2 "O0", 3-14 clock
// YYMMDDhhmmss, 17-22 last receipt number, 23-28 last daily report number,
// 29-34 lines of the open receipt, 35 "1" while a receipt is open, 44-47
// program version); the cash in the drawer as a plain number "123.45".
//
// Keys of "fprnuser.ini" besides the common ones (StandIn.h):
//   rates=<f1>,...,<f7>   the tax-rate fields (default 2300,0800,0500,0000,----,----,----)
//   version=<4 chars>     program version in the status (default 2.01)
//   short=<export>[,...]  replies of these commands are cut to 10 bytes
//   overlength=<export>[,...]  these commands report 1000 bytes more than they wrote
//   cash=<amount>         cash in the drawer when no state file says otherwise
//   fail=<export>:<P0>:<P1>[...][@times]   (OpenFPrn/CloseFPrn: the return code);
//   fail-after=, die=, die-after=, busy= and nth=, since= as in StandIn.h
#include "../common/StandIn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

using standin::Json;

// Seven 32-bit results returned by value from every cm export; P0 below zero means failure and P1
// gives the reason, while kOK has all seven at zero.
struct TReturnValues {
    int32_t P0, P1, P2, P3, P4, P5, P6;
};

namespace {

// One sale line of the open receipt. value is Qty times Price rounded to grosze when sold, e.g. 2
// × 3.25 gives 650. A cancelled line stays in the list with cancelled set, so it still counts
// toward the 100-line limit.
struct Line {
    std::string name, unit, dep;
    double qty = 0, price = 0;
    int64_t value = 0;   // grosze
    bool cancelled = false;
};

// A returnable container on the receipt. It has no department, and its value is Qty times
// PackagePrice in grosze, which is negative when Qty is negative.
struct Package {
    std::string name;
    double qty = 0, price = 0;
    int64_t value = 0;
};

// The receipt being built. open is set by the first accepted sale or container. paid sums every
// payment in grosze, and payments keeps each payment as JSON text for the closing record.
struct Receipt {
    bool open = false;
    std::vector<Line> lines;
    std::vector<Package> packages;
    std::vector<std::string> payments;   // journal objects
    int64_t paid = 0;
};

// All printer state. opened lives only in memory and is set by OpenFPrn. Everything else is
// written by SaveState after each cm command and reread by LoadState. daySales and dayReceipts
// accumulate until cmZReport clears them.
struct Printer {
    bool opened = false;
    std::string port;
    int64_t receiptNo = 0, dailyNo = 0;
    int64_t cash = 0;                    // grosze
    int64_t daySales = 0, dayReceipts = 0;
    Receipt receipt;
};

// Only its address is used, passed to the constructor of S below.
int32_t FprnAnchor() { return 0; }

// Closing the port and the library's own counters need no printer.
standin::StandIn S("fprnuser", reinterpret_cast<const void *>(&FprnAnchor), {"CloseFPrn"});
Printer P;

// All zeros means success; it is also the result of every length query.
constexpr TReturnValues kOK{0, 0, 0, 0, 0, 0, 0};

// P0 is -1 here when the port is not open; CommandError uses -4 for a command the printer
// rejected, with P1 as the reason.
TReturnValues Fail(int32_t p0, int32_t p1) { return {p0, p1, 0, 0, 0, 0, 0}; }
TReturnValues CommandError(int32_t p1) { return Fail(-4, p1); }

// The result a fault rule gives: P0, P1, ... as listed, the rest 0.
TReturnValues Values(const std::vector<int64_t> &values)
{
    // Values beyond the seventh are ignored and missing ones stay 0, e.g. {-4, 12} gives P0 -4, P1
    // 12 and the rest 0.
    TReturnValues r{};
    int32_t *slots[] = {&r.P0, &r.P1, &r.P2, &r.P3, &r.P4, &r.P5, &r.P6};
    for (size_t i = 0; i < values.size() && i < 7; ++i)
        *slots[i] = int32_t(values[i]);
    return r;
}

// Text arguments arrive in Windows-1250 and are converted before being stored in the receipt or
// journaled.
std::string Utf8(const char *text) { return standin::Win1250ToUtf8(standin::TextArg(text)); }

// Rounds to the nearest grosz, halves away from zero, e.g. 6.5 becomes 650.
int64_t Grosze(double v) { return int64_t(std::llround(v * 100.0)); }

// The sign is printed separately from the magnitude, so 12345 gives "123.45" and -5 gives "-0.05".
std::string Amount(int64_t grosze)
{
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", grosze < 0 ? "-" : "",
                  (long long)(std::llabs(grosze) / 100), (long long)(std::llabs(grosze) % 100));
    return text;
}

std::vector<std::string> RateFields()
{
    // These are the defaults; with them, departments 05 to 07 have no rate, so sales to them are
    // refused.
    std::vector<std::string> fields = {"2300", "0800", "0500", "0000", "----", "----", "----"};
    if (S.Has("rates")) {
        fields = standin::Split(S.Value("rates"), ',');
        // A short list is padded with empty fields, e.g. "rates=23,8" gives "23", "8" and five
        // empty fields.
        fields.resize(7);
    }
    for (std::string &f : fields)
        f = (f + "    ").substr(0, 4);
    return fields;
}

void LoadState()
{
    // Only rereads when the state store reports a change, so repeated calls keep the in-memory
    // receipt.
    if (!S.StateChanged())
        return;
    auto st = S.ReadState();
    auto num = [&](const char *k, int64_t def = 0) {
        auto it = st.find(k);
        return it == st.end() ? def : standin::ToInt(it->second, def);
    };
    P.receiptNo = num("receipt");
    P.dailyNo = num("daily");
    // Without a saved value, the ini cash amount is converted from złoty to grosze, e.g.
    // cash=100.5 gives 10050.
    P.cash = num("cash", Grosze(std::atof(S.Value("cash", "0").c_str())));
    P.daySales = num("day.sales");
    P.dayReceipts = num("day.receipts");
    // A receipt stays open in the printer while nobody is connected.
    P.receipt = Receipt();
    P.receipt.open = num("receipt.open") != 0;
    P.receipt.paid = num("receipt.paid");
    // Indices are read from 0 upward and stop at the first missing key or the first entry with too
    // few fields. SaveState writes them contiguously to match.
    for (int i = 0; st.count("line." + std::to_string(i)); ++i) {
        const std::vector<std::string> f = standin::SplitFields(st["line." + std::to_string(i)]);
        if (f.size() < 7)
            break;
        P.receipt.lines.push_back({f[0], f[1], f[2], standin::ToDouble(f[3]), standin::ToDouble(f[4]),
                                   standin::ToInt(f[5]), f[6] == "1"});
    }
    for (int i = 0; st.count("package." + std::to_string(i)); ++i) {
        const std::vector<std::string> f = standin::SplitFields(st["package." + std::to_string(i)]);
        if (f.size() < 4)
            break;
        P.receipt.packages.push_back({f[0], standin::ToDouble(f[1]), standin::ToDouble(f[2]), standin::ToInt(f[3])});
    }
    for (int i = 0; st.count("payment." + std::to_string(i)); ++i)
        P.receipt.payments.push_back(st["payment." + std::to_string(i)]);
}

void SaveState()
{
    // The whole map is written each time, including cancelled lines with their flag, so a
    // cancellation survives a reload.
    std::map<std::string, std::string> st = {
        {"receipt", std::to_string(P.receiptNo)},
        {"daily", std::to_string(P.dailyNo)},
        {"cash", std::to_string(P.cash)},
        {"day.sales", std::to_string(P.daySales)},
        {"day.receipts", std::to_string(P.dayReceipts)},
        {"receipt.open", P.receipt.open ? "1" : "0"},
        {"receipt.paid", std::to_string(P.receipt.paid)},
    };
    for (size_t i = 0; i < P.receipt.lines.size(); ++i) {
        const Line &l = P.receipt.lines[i];
        st["line." + std::to_string(i)] = standin::JoinFields(
            {l.name, l.unit, l.dep, Json::Number(l.qty), Json::Number(l.price), std::to_string(l.value),
             l.cancelled ? "1" : "0"});
    }
    for (size_t i = 0; i < P.receipt.packages.size(); ++i) {
        const Package &p = P.receipt.packages[i];
        st["package." + std::to_string(i)] = standin::JoinFields(
            {p.name, Json::Number(p.qty), Json::Number(p.price), std::to_string(p.value)});
    }
    for (size_t i = 0; i < P.receipt.payments.size(); ++i)
        st["payment." + std::to_string(i)] = P.receipt.payments[i];
    S.WriteState(st);
}

void Enter()
{
    // Configuration first, then state, so a changed ini cash default is seen when the state has no
    // cash entry.
    S.Reload();
    LoadState();
}

std::string Status()
{
    const standin::ClockParts c = standin::Clock(0);
    // Only lines that are not cancelled are counted in positions 29-34.
    int lines = 0;
    for (const Line &l : P.receipt.lines)
        lines += !l.cancelled;
    std::string version = (S.Value("version", "2.01") + "    ").substr(0, 4);
    char text[64];
    // The layout is 2 + 12 clock + "00" + 6 + 6 + 6 + 1 + 8 zeros + 4 version + "0", which is 48
    // characters.
    std::snprintf(text, sizeof text, "O0%02d%02d%02d%02d%02d%02d00%06lld%06lld%06d%c00000000%s0",
                  c.year % 100, c.month, c.day, c.hour, c.minute, c.second,
                  (long long)(P.receiptNo % 1000000), (long long)(P.dailyNo % 1000000),
                  lines, P.receipt.open ? '1' : '0', version.c_str());
    return text;
}

// Sums the lines that are not cancelled and all containers, e.g. a 650 line, a cancelled 300 line
// and a 50 container give 700.
int64_t ReceiptTotal()
{
    int64_t total = 0;
    for (const Line &l : P.receipt.lines)
        if (!l.cancelled)
            total += l.value;
    for (const Package &p : P.receipt.packages)
        total += p.value;
    return total;
}

void CloseReceipt()
{
    std::vector<std::string> lines, packages;
    for (const Line &l : P.receipt.lines)
        if (!l.cancelled)
            lines.push_back(Json().Str("name", l.name).Num("qty", l.qty).Str("unit", l.unit)
                                .Num("price", l.price).Str("dep", l.dep).Int("value", l.value).Text());
    for (const Package &p : P.receipt.packages)
        packages.push_back(Json().Str("name", p.name).Num("qty", p.qty).Num("price", p.price)
                               .Int("value", p.value).Text());
    const int64_t total = ReceiptTotal();
    // The counters are raised before the record is queued, so its number is the new receipt
    // number. change is paid minus total, e.g. 800 - 700 = 100.
    ++P.receiptNo;
    ++P.dayReceipts;
    P.daySales += total;
    P.cash += total;
    S.Later(Json().Str("type", "document").Str("kind", "receipt").Int("number", P.receiptNo)
                  .Raw("lines", standin::JsonArray(lines)).Raw("packages", standin::JsonArray(packages))
                  .Raw("payments", standin::JsonArray(P.receipt.payments)).Int("total", total)
                  .Int("change", P.receipt.paid - total).Text());
    // Resetting clears open, so the next sale starts a new receipt.
    P.receipt = Receipt();
}

// Whether the configuration lists this export under key ("short", "overlength").
bool Listed(const char *key, const char *name)
{
    for (const std::string &n : standin::Split(S.Value(key), ','))
        if (n == name)
            return true;
    return false;
}

// Formats the seven values for the journal entry of each cm command.
Json ResultJson(const TReturnValues &r)
{
    Json j;
    j.Int("P0", r.P0).Int("P1", r.P1).Int("P2", r.P2).Int("P3", r.P3).Int("P4", r.P4)
        .Int("P5", r.P5).Int("P6", r.P6);
    return j;
}

// The defaults are success with "O0", so a body that returns {} reports a command that ran.
struct Outcome {
    TReturnValues result = kOK;
    std::string reply = "O0";
};

// Decides what a call without a buffer does in Command.
enum class Kind {
    Query,    // no side effects: the length query runs it to measure the reply
    Action,   // changes the printer: a length query only reports "O0"'s length
    Item,     // always runs, whatever buffer it gets
};

// Every cm export runs through this under S.mutex. It reloads config and state, chooses between a
// length query and a real call, applies fault rules, copies the reply into the caller's buffer,
// saves state and journals the call. body holds the command's own checks and state changes.
TReturnValues Command(const char *name, const Json &args, char *RetBuffer, int32_t *BufferLength,
                      Kind kind, const std::function<Outcome()> &body)
{
    std::lock_guard lock(S.mutex);
    Enter();
    // A null buffer, a null length or a non-positive length all count as capacity 0, and then
    // nothing is copied.
    const int32_t capacity = (RetBuffer && BufferLength && *BufferLength > 0) ? *BufferLength : 0;
    Json line;
    line.Str("call", name).Raw("args", args.Text()).Int("buffer", capacity);

    Outcome o;
    // A closed port fails with P0 -1 and an empty reply, even for a length query, and sets
    // BufferLength to 0.
    if (!P.opened) {
        o = {Fail(-1, 0), std::string()};
    } else if (!RetBuffer && kind != Kind::Item && S.SwitchedOff()) {
        // Asking the length needs the printer too.
        o = {Values(S.TakeFault(name).values), "ER"};
        // Falls through to the copy below with capacity 0, so BufferLength ends as 0 (or 1000 when
        // listed under overlength) and the rule's values are returned.
        line.Bool("query", true).Bool("injected", true);
    } else if (!RetBuffer && kind != Kind::Item) {
        line.Bool("query", true);
        // An Action body is not run, so its reply stays the default "O0" and the reported length
        // is 2.
        if (kind == Kind::Query) {
            try {
                o = body();
            } catch (...) {
                o = {CommandError(1), std::string()};
            }
        }
        if (Listed("short", name) && o.reply.size() > 10)
            o.reply.resize(10);
        if (BufferLength)
            *BufferLength = int32_t(o.reply.size());
        line.Int("needed", int64_t(o.reply.size()));
        S.JournalCall(line.Text());
        // Returns success even if the body failed or threw; a thrown body reports length 0.
        return kOK;
    } else {
        // Item commands with a null buffer also come here, so they change the receipt but copy
        // nothing.
        const standin::Fault fault = S.TakeFault(name);
        if (fault.RunsCall()) {
            try {
                o = body();
            } catch (...) {
                o = {CommandError(1), std::string()};
            }
        }
        if (fault.ReplacesResult()) {
            // Refused, or carried out and then reported as failed.
            o = {Values(fault.values), "ER"};
            line.Bool("injected", true);
        }
        // The sleep happens while the mutex is held, so every other export waits for it as well.
        if (const int ms = fault.BusyMs(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // The call counts as successful when P0 is not negative.
        S.CallEnded(name, o.result.P0 >= 0);
    }
    if (Listed("short", name) && o.reply.size() > 10)
        o.reply.resize(10);
    // The reply is cut to the buffer, e.g. capacity 1 with "O0" writes just "O". No terminating
    // zero is added.
    const int32_t written = std::min<int32_t>(capacity, int32_t(o.reply.size()));
    if (RetBuffer && written > 0)
        std::copy(o.reply.begin(), o.reply.begin() + written, RetBuffer);
    // An overlength listing reports 1000 more than was copied, e.g. 2 becomes 1002.
    if (BufferLength)
        *BufferLength = Listed("overlength", name) ? written + 1000 : written;
    line.Raw("result", ResultJson(o.result).Text()).Str("reply", standin::Win1250ToUtf8(o.reply.substr(0, written)));
    // State is saved after failed commands too; their bodies return before changing anything.
    SaveState();
    S.JournalCall(line.Text());
    return o.result;
}

// Records the item arguments for the journal, with the text ones converted to UTF-8.
Json ItemArgs(double Qty, const char *AUnit, double Price, const char *DepID, const char *ItemName,
              int32_t RtnPackage, double PackagePrice)
{
    Json args;
    args.Num("Qty", Qty).Str("AUnit", Utf8(AUnit)).Num("Price", Price).Str("DepID", Utf8(DepID))
        .Str("ItemName", Utf8(ItemName)).Int("RtnPackage", RtnPackage).Num("PackagePrice", PackagePrice);
    return args;
}

bool ValidDate(int y, int m, int d)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Accepts years 2000 to 2099 and days up to the length the table gives for the month.
    return y >= 2000 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= days[m - 1];
}

} // namespace

// Returns 0 and marks the port open. An empty port name, a non-positive baud rate or a rule that
// stops the call returns -1 instead. A replacing rule returns its first value, or -1 when it lists
// none.
STANDIN_API int32_t STANDIN_CALL OpenFPrn(const char *CommName, int32_t BaudRate)
{
    std::lock_guard lock(S.mutex);
    Enter();
    Json line;
    line.Str("call", "OpenFPrn").Raw("args", Json().Str("CommName", Utf8(CommName)).Int("BaudRate", BaudRate).Text());
    int32_t code = 0;
    const standin::Fault fault = S.TakeFault("OpenFPrn");
    if (!fault.RunsCall()) {
        code = -1;
    } else if (standin::TextArg(CommName).empty() || BaudRate <= 0) {
        code = -1;
    } else {
        P.opened = true;
        // No state is saved here; opened and port are not part of the persisted state.
        P.port = standin::TextArg(CommName);
    }
    if (fault.ReplacesResult()) {
        code = fault.values.empty() ? -1 : int32_t(fault.values.front());
        line.Bool("injected", true);
    }
    if (const int ms = fault.BusyMs(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    S.CallEnded("OpenFPrn", code == 0);
    line.Int("result", code);
    S.JournalCall(line.Text());
    return code;
}

// Clears opened, but an open receipt is kept and is still there after the next OpenFPrn. Returns 0
// unless a rule replaces the result.
STANDIN_API int32_t STANDIN_CALL CloseFPrn()
{
    std::lock_guard lock(S.mutex);
    Enter();
    Json line;
    line.Str("call", "CloseFPrn").Raw("args", "{}");
    int32_t code = 0;
    const standin::Fault fault = S.TakeFault("CloseFPrn");
    if (fault.RunsCall())
        P.opened = false;
    if (fault.ReplacesResult()) {
        code = fault.values.empty() ? -1 : int32_t(fault.values.front());
        line.Bool("injected", true);
    }
    S.CallEnded("CloseFPrn", code == 0);
    line.Int("result", code);
    S.JournalCall(line.Text());
    return code;
}

// A Query, so a length query runs the body and reports 30 bytes.
STANDIN_API TReturnValues STANDIN_CALL cmUploadTaxRate(char *RetBuffer, int32_t *BufferLength)
{
    return Command("cmUploadTaxRate", Json(), RetBuffer, BufferLength, Kind::Query, [] {
        std::string reply = "O0";
        for (const std::string &f : RateFields())
            reply += f;
        return Outcome{kOK, reply};
    });
}

// A Query, so a length query reports the 48 bytes of the status text.
STANDIN_API TReturnValues STANDIN_CALL cmSoftwareStatus(char *RetBuffer, int32_t *BufferLength)
{
    return Command("cmSoftwareStatus", Json(), RetBuffer, BufferLength, Kind::Query,
                   [] { return Outcome{kOK, Status()}; });
}

// Kind::Item means this runs even when called without a buffer. An empty DepID adds or removes a
// container; otherwise it adds a sale line after checking department, rate, quantity, price, name
// and the line limit, in that order.
STANDIN_API TReturnValues STANDIN_CALL cmSaleItem(double Qty, const char *AUnit, double Price, const char *DepID,
                                                  const char *ItemName, int32_t RtnPackage, double PackagePrice,
                                                  char *RetBuffer, int32_t *BufferLength)
{
    const Json args = ItemArgs(Qty, AUnit, Price, DepID, ItemName, RtnPackage, PackagePrice);
    return Command("cmSaleItem", args, RetBuffer, BufferLength, Kind::Item, [&]() -> Outcome {
        const std::string dep = standin::TextArg(DepID);
        if (dep.empty()) {   // a returnable container: RtnPackage 0 adds, 1 takes back an added one
            // A container needs Price 0, a non-negative PackagePrice and a non-zero Qty; a
            // negative Qty is accepted.
            if (Price != 0 || PackagePrice < 0 || Qty == 0)
                return {CommandError(76), "ER"};
            if (RtnPackage == 1) {
                auto it = std::find_if(P.receipt.packages.begin(), P.receipt.packages.end(), [&](const Package &p) {
                    // Quantity and price must compare exactly equal, and the first match is
                    // removed. Removing does not open a receipt.
                    return p.qty == Qty && p.price == PackagePrice;
                });
                if (it == P.receipt.packages.end())
                    return {CommandError(5), "ER"};
                P.receipt.packages.erase(it);
                return {};
            }
            if (RtnPackage != 0)
                return {CommandError(5), "ER"};
            // At most 100 containers on one receipt.
            if (P.receipt.packages.size() >= 100)
                return {CommandError(77), "ER"};
            P.receipt.open = true;
            P.receipt.packages.push_back({Utf8(ItemName), Qty, PackagePrice, Grosze(Qty * PackagePrice)});
            return {};
        }
        // The department must be exactly two digits from 01 to 07, so "1" or "08" is refused with
        // 19.
        if (dep.size() != 2 || dep[0] < '0' || dep[0] > '9' || dep[1] < '0' || dep[1] > '9'
            || std::stoi(dep) < 1 || std::stoi(dep) > 7)
            return {CommandError(19), "ER"};
        // A rate field of "----" marks that department's rate as unused.
        if (RateFields()[size_t(std::stoi(dep) - 1)] == "----")
            return {CommandError(20), "ER"};
        // Qty must be in (0, 99999]. The negated comparisons also refuse NaN, and so does the
        // Price check below.
        if (!(Qty > 0) || Qty > 99999)
            return {CommandError(16), "ER"};
        if (!(Price >= 0))
            return {CommandError(18), "ER"};
        if (standin::TextArg(ItemName).empty())
            return {CommandError(3), "ER"};
        // Counts cancelled lines too, so cancelling does not free a place.
        if (P.receipt.lines.size() >= 100)
            return {CommandError(50), "ER"};
        P.receipt.open = true;
        // Name and unit are stored as UTF-8, and cmCancelItem matches against that form.
        P.receipt.lines.push_back({Utf8(ItemName), Utf8(AUnit), dep, Qty, Price, Grosze(Qty * Price)});
        return {};
    });
}

// Marks the first line that is not cancelled and matches name, department, quantity and price
// exactly; the unit is not compared. The line stays on the receipt but leaves the total and the
// status line count.
STANDIN_API TReturnValues STANDIN_CALL cmCancelItem(double Qty, const char *AUnit, double Price, const char *DepID,
                                                    const char *ItemName, int32_t RtnPackage, double PackagePrice,
                                                    char *RetBuffer, int32_t *BufferLength)
{
    const Json args = ItemArgs(Qty, AUnit, Price, DepID, ItemName, RtnPackage, PackagePrice);
    return Command("cmCancelItem", args, RetBuffer, BufferLength, Kind::Item, [&]() -> Outcome {
        if (!P.receipt.open)
            return {CommandError(5), "ER"};
        const std::string name = Utf8(ItemName), dep = standin::TextArg(DepID);
        auto it = std::find_if(P.receipt.lines.begin(), P.receipt.lines.end(), [&](const Line &l) {
            return !l.cancelled && l.name == name && l.dep == dep && l.qty == Qty && l.price == Price;
        });
        if (it == P.receipt.lines.end())
            return {CommandError(5), "ER"};
        it->cancelled = true;
        return {};
    });
}

// An Action, so a length query reports 2 without paying.
STANDIN_API TReturnValues STANDIN_CALL cmPayment(int32_t PayMode, const char *CardType, double Amount,
                                                 char *RetBuffer, int32_t *BufferLength)
{
    Json args;
    args.Int("PayMode", PayMode).Str("CardType", Utf8(CardType)).Num("Amount", Amount);
    return Command("cmPayment", args, RetBuffer, BufferLength, Kind::Action, [&]() -> Outcome {
        if (!P.receipt.open)
            return {CommandError(5), "ER"};
        if (PayMode != 0 && PayMode != 1)
            return {CommandError(26), "ER"};
        // Amount must be in [0, 1e9]. Zero is accepted, so paying 0 closes a receipt whose lines
        // are all cancelled.
        if (!(Amount >= 0) || Amount > 1e9)
            return {CommandError(27), "ER"};
        // Payments accumulate; e.g. with a total of 700, paying 5.00 leaves it open at 500, and
        // paying 3.00 more closes it with change 100.
        P.receipt.paid += Grosze(Amount);
        P.receipt.payments.push_back(
            Json().Int("mode", PayMode).Str("name", Utf8(CardType)).Num("amount", Amount).Text());
        // The printer closes the receipt itself once it is paid.
        if (P.receipt.paid >= ReceiptTotal())
            CloseReceipt();
        return {};
    });
}

// Discards the open receipt and queues a record of its total. The receipt number, day totals and
// cash are left unchanged.
STANDIN_API TReturnValues STANDIN_CALL cmReceiptCancel(const char *Msg, char *RetBuffer, int32_t *BufferLength)
{
    Json args;
    args.Str("Msg", Utf8(Msg));
    return Command("cmReceiptCancel", args, RetBuffer, BufferLength, Kind::Action, []() -> Outcome {
        if (!P.receipt.open)
            return {CommandError(5), "ER"};
        S.Later(Json().Str("type", "cancelled").Int("value", ReceiptTotal()).Text());
        P.receipt = Receipt();
        return {};
    });
}

// Adds to the drawer; refused with 9 while a receipt is open, and the amount must be in (0, 1e9].
STANDIN_API TReturnValues STANDIN_CALL cmReceiveCash(double Value, char *RetBuffer, int32_t *BufferLength)
{
    Json args;
    args.Num("Value", Value);
    return Command("cmReceiveCash", args, RetBuffer, BufferLength, Kind::Action, [&]() -> Outcome {
        if (P.receipt.open)
            return {CommandError(9), "ER"};
        if (!(Value > 0) || Value > 1e9)
            return {CommandError(29), "ER"};
        P.cash += Grosze(Value);
        return {};
    });
}

STANDIN_API TReturnValues STANDIN_CALL cmPaidOut(double Value, char *RetBuffer, int32_t *BufferLength)
{
    Json args;
    args.Num("Value", Value);
    return Command("cmPaidOut", args, RetBuffer, BufferLength, Kind::Action, [&]() -> Outcome {
        if (P.receipt.open)
            return {CommandError(9), "ER"};
        if (!(Value > 0) || Value > 1e9)
            return {CommandError(30), "ER"};
        // Cannot take out more than is in the drawer, e.g. with cash 10000, paying out 100.01
        // gives 10001, which is refused with 31.
        if (Grosze(Value) > P.cash)
            return {CommandError(31), "ER"};
        P.cash -= Grosze(Value);
        return {};
    });
}

// A Query whose reply is the drawer total in złoty, e.g. 12345 grosze gives "123.45".
STANDIN_API TReturnValues STANDIN_CALL cmCashInDrawer(char *RetBuffer, int32_t *BufferLength)
{
    return Command("cmCashInDrawer", Json(), RetBuffer, BufferLength, Kind::Query,
                   [] { return Outcome{kOK, Amount(P.cash)}; });
}

// Changes nothing and replies "O0".
STANDIN_API TReturnValues STANDIN_CALL cmOpenDrawer(char *RetBuffer, int32_t *BufferLength)
{
    return Command("cmOpenDrawer", Json(), RetBuffer, BufferLength, Kind::Action, [] { return Outcome{}; });
}

// Refused while a receipt is open. Otherwise it raises the daily report number, queues the day's
// sales and receipt count, then zeroes both; cash is kept.
STANDIN_API TReturnValues STANDIN_CALL cmZReport(char *RetBuffer, int32_t *BufferLength)
{
    return Command("cmZReport", Json(), RetBuffer, BufferLength, Kind::Action, []() -> Outcome {
        if (P.receipt.open)
            return {CommandError(9), "ER"};
        ++P.dailyNo;
        S.Later(Json().Str("type", "daily").Int("number", P.dailyNo).Int("sales", P.daySales)
                      .Int("receipts", P.dayReceipts).Text());
        P.daySales = P.dayReceipts = 0;
        return {};
    });
}

// Only validates its arguments: IsPrinted must be 0 or 1 and the month must be valid in 2000 to
// 2099. Nothing is changed.
STANDIN_API TReturnValues STANDIN_CALL cmMemReportMonthly(int32_t IsPrinted, int32_t M, int32_t Y,
                                                          char *RetBuffer, int32_t *BufferLength)
{
    Json args;
    args.Int("IsPrinted", IsPrinted).Int("M", M).Int("Y", Y);
    return Command("cmMemReportMonthly", args, RetBuffer, BufferLength, Kind::Action, [&]() -> Outcome {
        if (IsPrinted != 0 && IsPrinted != 1)
            return {CommandError(36), "ER"};
        if (!ValidDate(Y, M, 1))
            return {CommandError(37), "ER"};
        return {};
    });
}

// Validates both dates and their order without changing state; the first date's errors are 37 and
// the second's 38.
STANDIN_API TReturnValues STANDIN_CALL cmMemReportByDate(int32_t IsPrinted, int32_t D1, int32_t M1, int32_t Y1,
                                                         int32_t D2, int32_t M2, int32_t Y2,
                                                         char *RetBuffer, int32_t *BufferLength)
{
    Json args;
    args.Int("IsPrinted", IsPrinted).Int("D1", D1).Int("M1", M1).Int("Y1", Y1)
        .Int("D2", D2).Int("M2", M2).Int("Y2", Y2);
    return Command("cmMemReportByDate", args, RetBuffer, BufferLength, Kind::Action, [&]() -> Outcome {
        if (IsPrinted != 0 && IsPrinted != 1)
            return {CommandError(36), "ER"};
        if (!ValidDate(Y1, M1, D1))
            return {CommandError(37), "ER"};
        if (!ValidDate(Y2, M2, D2))
            return {CommandError(38), "ER"};
        // Dates are compared as YYYYMMDD numbers, e.g. 2024-03-05 is 20240305. Equal dates pass.
        if (Y1 * 10000 + M1 * 100 + D1 > Y2 * 10000 + M2 * 100 + D2)
            return {CommandError(39), "ER"};
        return {};
    });
}

// ---- looked up by the driver, never called by it ----

STANDIN_API int32_t STANDIN_CALL isCommandExecuting() { return 0; }
// Both return 0 without taking the lock or touching the printer.
STANDIN_API int32_t STANDIN_CALL GetReturnBufLength() { return 0; }

// Each generated export goes through Command as an Action. A length query reports 2 with kOK, and
// a real call returns P0 -4, P1 1 with "ER" unless a rule replaces the result.
#define FPRN_STUB(name)                                                                     \
    STANDIN_API TReturnValues STANDIN_CALL name(char *RetBuffer, int32_t *BufferLength)     \
    {                                                                                       \
        return Command(#name, Json(), RetBuffer, BufferLength, Kind::Action,                \
                       [] { return Outcome{CommandError(1), "ER"}; });                      \
    }

// These are the exports the generated functions provide; cmXReport and cmHardwareStatus are among
// them and so always fail as described above.
FPRN_STUB(ExecCommand)
FPRN_STUB(cmSetSysNum)
FPRN_STUB(cmPrintSubTotal)
FPRN_STUB(cmUploadPlu)
FPRN_STUB(cmHardwareStatus)
FPRN_STUB(cmPrinterStatus)
FPRN_STUB(cmXReport)
FPRN_STUB(cmDiscount)
FPRN_STUB(cmSetPrinterSpeed)
FPRN_STUB(cmSetClerkPwd)
FPRN_STUB(cmClerkLogon)
FPRN_STUB(cmMemReportByZNo)
