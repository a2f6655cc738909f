#include "StandIn.h"
#include "Win1250Table.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

namespace {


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

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (unsigned char)s[b] <= ' ')
        ++b;
    while (e > b && (unsigned char)s[e - 1] <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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
        for (int k = 0; k < 128; ++k)
            if (kWin1250High[k] == c)
                byte = char(0x80 + k);
        out += byte;
    }
    return out;
}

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

std::string Json::Number(double v)
{
    if (v != v || v > 1e300 || v < -1e300)
        return "null";
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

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

std::string JsonArray(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

StandIn::StandIn(const char *libraryName, const void *anyFunctionInside)
    : name(libraryName)
{
    const std::string path = OwnPath(anyFunctionInside);
    const size_t slash = path.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string StandIn::Resolve(const std::string &path) const
{
    if (path.empty())
        return {};
    const bool absolute = path[0] == '/' || path[0] == '\\'
        || (path.size() > 1 && path[1] == ':');
    return absolute ? path : folder + "/" + path;
}

void StandIn::Reload()
{
    const std::string text = ReadFile(folder + "/" + name + ".ini");
    if (text == configText && !values.empty())
        return;
    configText = text;
    values.clear();
    failures.clear();
    used.clear();
    values["#"] = "";   // marks "read"
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key != "fail") {
            values[key] = value;
            continue;
        }
        // fail=<export>:<v>[:<v>...][@<times>]
        std::string rule = value;
        Failure f;
        const size_t at = rule.find('@');
        if (at != std::string::npos) {
            f.times = int(ToInt(rule.substr(at + 1)));
            rule.resize(at);
        }
        std::vector<std::string> parts = Split(rule, ':');
        if (parts.size() < 2)
            continue;
        for (size_t i = 1; i < parts.size(); ++i)
            f.values.push_back(ToInt(parts[i]));
        failures[Trim(parts[0])] = f;
    }
}

std::string StandIn::Value(const std::string &key, const std::string &def) const
{
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
}

std::optional<std::vector<int64_t>> StandIn::TakeFailure(const std::string &exportName)
{
    auto it = failures.find(exportName);
    if (it == failures.end())
        return std::nullopt;
    if (it->second.times > 0 && used[exportName] >= it->second.times)
        return std::nullopt;
    ++used[exportName];
    return it->second.values;
}

void StandIn::Journal(const std::string &line)
{
    const std::string path = Resolve(Value("journal"));
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << '\n';
}

void StandIn::JournalCall(const std::string &line)
{
    Journal(line);
    for (const std::string &l : later)
        Journal(l);
    later.clear();
}

bool StandIn::StateChanged()
{
    const std::string path = Resolve(Value("state"));
    if (path == loadedState)
        return false;
    loadedState = path;
    return true;
}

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
    std::time_t t = std::time(nullptr) + offsetSeconds;
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t ClockOffsetFor(int hour, int minute, int64_t currentOffset)
{
    const ClockParts now = Clock(currentOffset);
    const int64_t delta = int64_t(hour - now.hour) * 3600 + int64_t(minute - now.minute) * 60;
    return currentOffset + delta;
}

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
