#include "StandIn.h"
#include "Win1250Table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

namespace {


// Encodes by range into 1 to 4 bytes. Example: U+0141 is 0x141; 0x141 >> 6 = 5 gives 0xC5, and
// 0x141 & 0x3F = 1 gives 0x81.
void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Every byte up to and including space counts as blank, control characters too, so a '\r' left by
// CRLF files is stripped. Bytes of 0x80 and above are kept because of the unsigned cast.
std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (unsigned char)s[b] <= ' ')
        ++b;
    while (e > b && (unsigned char)s[e - 1] <= ' ')
        --e;
    return s.substr(b, e - b);
}

// A missing file and an empty file both give an empty string; callers cannot tell them apart.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the path of the module that contains the given address. Passing a function of the
// library itself yields the library's file, not the host program's. On Windows, UNCHANGED_REFCOUNT
// avoids holding an extra module reference. Failure gives an empty string.
std::string OwnPath(const void *address)
{
#if defined(_WIN32)
    HMODULE module = nullptr;
    wchar_t buffer[MAX_PATH * 4] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                               | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module)
        && GetModuleFileNameW(module, buffer, DWORD(std::size(buffer)))) {
        char utf8[MAX_PATH * 12] = {};
        WideCharToMultiByte(CP_UTF8, 0, buffer, -1, utf8, int(sizeof utf8), nullptr, nullptr);
        return utf8;
    }
    return {};
#else
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname)
        return info.dli_fname;
    return {};
#endif
}

} // namespace

// Bytes below 0x80 map to themselves. Higher bytes index the table at b - 0x80, and a zero entry
// becomes U+FFFD.
std::string Win1250ToUtf8(const std::string &bytes)
{
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80)
            AppendUtf8(out, b);
        else
            AppendUtf8(out, kWin1250High[b - 0x80] ? kWin1250High[b - 0x80] : 0xFFFD);
    }
    return out;
}

// Decodes UTF-8 leniently. The lead byte alone decides how many continuation bytes follow, and
// these are not checked. The mask 0x3F >> extra keeps 5, 4 or 3 lead bits. Example: C5 81 gives
// extra 1, then (0xC5 & 0x1F) = 5, then (5 << 6) | 1 = 0x141. A truncated final sequence uses what
// is there, and i then passes the end, which stops the loop.
std::string Utf8ToWin1250(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = text[i];
        char32_t c = b;
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (extra) {
            c = b & (0x3F >> extra);
            for (int k = 1; k <= extra && i + k < text.size(); ++k)
                c = (c << 6) | (text[i + k] & 0x3F);
        }
        i += 1 + extra;
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        char byte = '?';
        // Linear search over the 128 high entries. No match gives '?'; if several entries matched,
        // the last one would win.
        for (int k = 0; k < 128; ++k)
            if (kWin1250High[k] == c)
                byte = char(0x80 + k);
        out += byte;
    }
    return out;
}

// Writes at most size - 1 bytes plus a zero, so the result is always terminated. A null buffer or
// a size of 0 writes nothing.
void CopyText(char *buffer, size_t size, const std::string &text)
{
    if (!buffer || size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

std::string TextArg(const char *p)
{
    return p ? std::string(p) : std::string();
}

std::string Json::Quote(const std::string &utf8)
{
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity. v != v catches NaN, and the ±1e300 bounds catch infinities.
// to_chars gives the shortest form that reads back to the same value, e.g. 12.5 becomes "12.5".
std::string Json::Number(double v)
{
    if (v != v || v > 1e300 || v < -1e300)
        return "null";
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// An empty body means no key has been written yet; every later key is preceded by a comma.
void Json::Key(const char *key)
{
    if (!body.empty())
        body += ',';
    body += Quote(key) + ':';
}

Json &Json::Str(const char *key, const std::string &utf8) { Key(key); body += Quote(utf8); return *this; }
Json &Json::Int(const char *key, int64_t v) { Key(key); body += std::to_string(v); return *this; }
Json &Json::Num(const char *key, double v) { Key(key); body += Number(v); return *this; }
Json &Json::Bool(const char *key, bool v) { Key(key); body += v ? "true" : "false"; return *this; }
Json &Json::Raw(const char *key, const std::string &json) { Key(key); body += json; return *this; }

// Items are inserted verbatim, so they must already be JSON values; {"1","2"} gives [1,2].
std::string JsonArray(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

// folder is the library file's directory, e.g. "/opt/x/libfoo.so" gives "/opt/x". With no slash in
// the path, or an empty path from OwnPath, it is ".".
StandIn::StandIn(const char *libraryName, const void *anyFunctionInside, std::vector<std::string> local)
    : name(libraryName), local(std::move(local))
{
    const std::string path = OwnPath(anyFunctionInside);
    const size_t slash = path.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A path is treated as absolute if it starts with a slash or backslash, or has a drive colon as in
// "C:". Anything else is taken relative to the library folder. An empty path stays empty, which
// callers treat as unset.
std::string StandIn::Resolve(const std::string &path) const
{
    if (path.empty())
        return {};
    const bool absolute = path[0] == '/' || path[0] == '\\'
        || (path.size() > 1 && path[1] == ':');
    return absolute ? path : folder + "/" + path;
}

// The whole file text is compared with the last text read. The "#" marker keeps values non-empty
// after any read, so an empty or missing file is not re-parsed on every call, while the very first
// call still parses. Unchanged text returns here, leaving the in-memory rule counters untouched.
void StandIn::Reload()
{
    const std::string text = ReadFile(folder + "/" + name + ".ini");
    if (text == configText && !values.empty())
        return;
    configText = text;
    values.clear();
    failures.clear();
    values["#"] = "";   // marks "read"
    static const std::pair<const char *, Failure::Kind> kinds[] = {
        {"fail", Failure::Kind::Fail}, {"fail-after", Failure::Kind::FailAfter}, {"die", Failure::Kind::Die},
        {"die-after", Failure::Kind::DieAfter}, {"busy", Failure::Kind::Busy},
    };
    std::istringstream in(text);
    std::string line;
    // Blank lines, lines starting with '#' or ';', and lines without '=' are skipped. A repeated
    // plain key keeps its last value. Each fault line adds one more rule, in file order.
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](const auto &k) { return key == k.first; });
        if (kind == std::end(kinds)) {
            values[key] = value;
            continue;
        }
        // <export>:<v>[:<v>...][@<times>][ nth=<n>][ since=<export>]
        Failure f;
        f.kind = kind->second;
        // Example: the value "X:-5:2@3 nth=2 since=Y" gives rule word "X:-5:2@3", nth 2 and since
        // "Y". '@' gives times 3, and the parts give export X with values {-5,2}. The rule stays
        // disarmed until Y succeeds. nth is at least 1, an unreadable @times becomes 0 (every
        // call), and unreadable values become 0.
        std::istringstream words(value);
        std::string rule, word;
        words >> rule;
        while (words >> word) {
            if (word.rfind("nth=", 0) == 0)
                f.nth = std::max(1, int(ToInt(word.substr(4), 1)));
            else if (word.rfind("since=", 0) == 0)
                f.since = word.substr(6);
        }
        const size_t at = rule.find('@');
        if (at != std::string::npos) {
            f.times = int(ToInt(rule.substr(at + 1)));
            rule.resize(at);
        }
        std::vector<std::string> parts = Split(rule, ':');
        // A rule word without any ':' value, such as "X", is dropped.
        if (parts.size() < 2)
            continue;
        f.exportName = Trim(parts[0]);
        for (size_t i = 1; i < parts.size(); ++i)
            f.values.push_back(ToInt(parts[i]));
        f.armed = f.since.empty();
        failures.push_back(f);
    }
    // A changed file first clears the switched-off state; ReadBookkeeping may then restore it from
    // "<name>.faults".
    off = false;
    offValues.clear();
    ReadBookkeeping();
}

std::string StandIn::Value(const std::string &key, const std::string &def) const
{
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
}

// "<name>.faults": the configuration it belongs to, then what the rules
// have counted. A library loaded again for the next connection goes on
// where the last one stopped.
void StandIn::ReadBookkeeping()
{
    // With no rules, the bookkeeping file is deleted so old counts cannot apply later. The file's
    // first line must match the hash of the current configuration text; otherwise the whole file
    // is ignored, and the in-memory counters keep their fresh values.
    const std::string path = folder + "/" + name + ".faults";
    if (failures.empty()) {
        std::remove(path.c_str());
        return;
    }
    std::istringstream in(ReadFile(path));
    std::string line;
    if (!std::getline(in, line) || line != "config=" + std::to_string(std::hash<std::string>()(configText)))
        return;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::vector<std::string> v = Split(line.substr(eq + 1), ',');
        if (key == "off") {
            off = true;
            for (const std::string &x : v)
                offValues.push_back(ToInt(x));
        } else if (key.rfind("rule.", 0) == 0 && v.size() == 3) {
            // A missing or negative index becomes -1 and then a huge size_t, which fails the bound
            // test. Indices follow the rule order in the .ini, which matches because the hash
            // matched.
            const size_t i = size_t(ToInt(key.substr(5), -1));
            if (i < failures.size()) {
                failures[i].armed = v[0] == "1";
                failures[i].seen = int(ToInt(v[1]));
                failures[i].used = int(ToInt(v[2]));
            }
        }
    }
}

// Rewrites the whole file each time: "config=<hash>", one "rule.<i>=armed,seen,used" line per rule
// (e.g. "rule.0=1,3,1"), and "off=v1,v2" while switched off.
void StandIn::WriteBookkeeping() const
{
    std::ofstream out(folder + "/" + name + ".faults", std::ios::binary | std::ios::trunc);
    out << "config=" << std::hash<std::string>()(configText) << '\n';
    for (size_t i = 0; i < failures.size(); ++i)
        out << "rule." << i << '=' << (failures[i].armed ? 1 : 0) << ',' << failures[i].seen << ','
            << failures[i].used << '\n';
    if (off) {
        out << "off=";
        for (size_t i = 0; i < offValues.size(); ++i)
            out << (i ? "," : "") << offValues[i];
        out << '\n';
    }
}

// The record is queued with Later, so it lands after the call's own journal line when JournalCall
// runs.
void StandIn::JournalFault(const char *kind, const std::string &exportName, const std::vector<int64_t> &values)
{
    std::vector<std::string> items;
    for (int64_t v : values)
        items.push_back(std::to_string(v));
    Later(Json().Str("type", "fault").Str("fault", kind).Str("export", exportName)
              .Raw("values", JsonArray(items)).Text());
}

// While off, every non-local export is refused with the stored values. Otherwise each armed rule
// for this export counts the call until one fires. A rule fires when seen >= nth and (times == 0
// or used < times), and rules after the firing one do not count this call. Example with nth=2 and
// times=1: call 1 is counted only, call 2 fires, call 3 is skipped. Local exports skip only the
// off refusal; their rules still apply.
Fault StandIn::TakeFault(const std::string &exportName)
{
    Fault verdict;
    const bool isLocal = std::find(local.begin(), local.end(), exportName) != local.end();
    if (off && !isLocal) {
        verdict.kind = Fault::Kind::Off;
        verdict.values = offValues;
        JournalFault("off", exportName, offValues);
        return verdict;
    }
    bool changed = false;
    for (Failure &f : failures) {
        if (f.exportName != exportName || !f.armed)
            continue;
        ++f.seen;
        changed = true;
        if (f.seen < f.nth || (f.times > 0 && f.used >= f.times))
            continue;
        ++f.used;
        verdict.values = f.values;
        const char *kind = "fail";
        switch (f.kind) {
        case Failure::Kind::Fail: verdict.kind = Fault::Kind::Fail; break;
        case Failure::Kind::FailAfter: verdict.kind = Fault::Kind::FailAfter; kind = "fail-after"; break;
        case Failure::Kind::Die: verdict.kind = Fault::Kind::Off; kind = "die"; break;
        case Failure::Kind::DieAfter: verdict.kind = Fault::Kind::OffAfter; kind = "die-after"; break;
        case Failure::Kind::Busy: verdict.kind = Fault::Kind::Busy; kind = "busy"; break;
        }
        // die and die-after switch the printer off for every later non-local call. With die-after
        // the current call still runs, because its verdict is OffAfter.
        if (f.kind == Failure::Kind::Die || f.kind == Failure::Kind::DieAfter) {
            off = true;
            offValues = f.values;
        }
        JournalFault(kind, exportName, f.values);
        break;
    }
    // Bookkeeping is written whenever a counter moved, not only when a rule fired.
    if (changed)
        WriteBookkeeping();
    return verdict;
}

// Only successful calls arm rules. Every disarmed rule whose since names this export is armed, and
// nothing in this file disarms a rule again short of a changed configuration text.
void StandIn::CallEnded(const std::string &exportName, bool succeeded)
{
    if (!succeeded)
        return;
    bool changed = false;
    for (Failure &f : failures)
        if (!f.armed && f.since == exportName)
            f.armed = changed = true;
    if (changed)
        WriteBookkeeping();
}

// The journal path is resolved from the current configuration on each line, so an edited journal=
// takes effect on the next call. Without a journal key nothing is written. The file is opened in
// append mode for every line.
void StandIn::Journal(const std::string &line)
{
    const std::string path = Resolve(Value("journal"));
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << '\n';
}

// Queued records are cleared even when no journal is configured, so they never pile up into a
// later call.
void StandIn::JournalCall(const std::string &line)
{
    Journal(line);
    for (const std::string &l : later)
        Journal(l);
    later.clear();
}

// Returns true the first time a state path appears, and whenever it changes, including when state=
// is removed and the path becomes empty.
bool StandIn::StateChanged()
{
    const std::string path = Resolve(Value("state"));
    if (path == loadedState)
        return false;
    loadedState = path;
    return true;
}

// Reads the path last accepted by StateChanged, not the current value, so StateChanged must run
// first. Lines split at the first '='; a later duplicate key wins.
std::map<std::string, std::string> StandIn::ReadState() const
{
    std::map<std::string, std::string> state;
    if (loadedState.empty())
        return state;
    std::istringstream in(ReadFile(loadedState));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

// Truncates and rewrites the file. Keys come out in the map's sorted order.
void StandIn::WriteState(const std::map<std::string, std::string> &state) const
{
    if (loadedState.empty())
        return;
    std::ofstream out(loadedState, std::ios::binary | std::ios::trunc);
    for (const auto &[k, v] : state)
        out << k << '=' << v << '\n';
}

ClockParts Clock(int64_t offsetSeconds)
{
    // The offset is added before the local-time conversion, so it can move the date as well as the
    // time.
    std::time_t t = std::time(nullptr) + offsetSeconds;
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Returns the offset at which the printer clock shows hour:minute, keeping its seconds. Example:
// the clock reads 10:15 at offset 0 and the target is 9:45; the delta is -3600 + 1800 = -1800.
int64_t ClockOffsetFor(int hour, int minute, int64_t currentOffset)
{
    const ClockParts now = Clock(currentOffset);
    const int64_t delta = int64_t(hour - now.hour) * 3600 + int64_t(minute - now.minute) * 60;
    return currentOffset + delta;
}

// The whole trimmed string must be a number. "12x", "" and "+5" (from_chars accepts no '+') all
// give def.
int64_t ToInt(const std::string &s, int64_t def)
{
    const std::string t = Trim(s);
    int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return (r.ec == std::errc() && r.ptr == t.data() + t.size()) ? v : def;
}

double ToDouble(const std::string &s, double def)
{
    const std::string t = Trim(s);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return (r.ec == std::errc() && r.ptr == t.data() + t.size()) ? v : def;
}

// '%', '|', '=' and line breaks become %XX so a value fits on one name=value line; {"a|b","c"}
// gives "a%7Cb|c".
std::string JoinFields(const std::vector<std::string> &fields)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += '|';
        for (unsigned char c : fields[i]) {
            if (c == '%' || c == '|' || c == '\n' || c == '\r' || c == '=') {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

// Starts with one empty field, so "" gives {""}. A '%' followed by fewer than two characters is
// kept literally. "a%7Cb|c" gives {"a|b","c"}.
std::vector<std::string> SplitFields(const std::string &value)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '|') {
            fields.emplace_back();
        } else if (value[i] == '%' && i + 2 < value.size()) {
            fields.back() += char(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            fields.back() += value[i];
        }
    }
    return fields;
}

// Parts are trimmed. getline yields nothing after a trailing separator, so one empty part is added
// for it: "1,2," gives {"1","2",""}. An empty string gives no parts.
std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        parts.push_back(Trim(part));
    if (!s.empty() && s.back() == sep)
        parts.emplace_back();
    return parts;
}

} // namespace standin
