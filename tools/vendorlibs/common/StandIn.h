// What both printer-maker stand-in libraries share: finding their own folder,
// the small configuration file beside the library, the JSON-lines journal,
// injected failures, a state file that keeps the simulated printer's counters
// across loads, and Windows-1250 text. No Qt here: the libraries are loaded
// into the program the way the makers' own libraries are.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define STANDIN_API extern "C" __declspec(dllexport)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_API extern "C" __attribute__((visibility("default")))
#define STANDIN_CALL
#endif

namespace standin {

// Windows-1250 bytes <-> UTF-8 (the journal is UTF-8, the exports speak 1250).
std::string Win1250ToUtf8(const std::string &bytes);
std::string Utf8ToWin1250(const std::string &text);

// Copies text and a terminating zero into a caller's buffer of size bytes.
void CopyText(char *buffer, size_t size, const std::string &text);
std::string TextArg(const char *p);   // nullptr reads as empty

// One JSON object, keys in the order they are added.
class Json {
public:
    Json &Str(const char *key, const std::string &utf8);
    Json &Int(const char *key, int64_t v);
    Json &Num(const char *key, double v);
    Json &Bool(const char *key, bool v);
    Json &Raw(const char *key, const std::string &json);   // nested object/array
    std::string Text() const { return "{" + body + "}"; }
    static std::string Quote(const std::string &utf8);
    static std::string Number(double v);

private:
    void Key(const char *key);
    std::string body;
};
std::string JsonArray(const std::vector<std::string> &items);

// A failure injected for one export: the values it returns instead of running
// (Elzab: one result code; Farex: P0, P1 ... P6), Times calls long (0: always).
struct Failure {
    std::vector<int64_t> values;
    int times = 0;
};

// The library's configuration file "<name>.ini" beside it:
//   journal=<file>             JSON line per call (relative to the library folder)
//   state=<file>               counters kept across loads
//   fail=<export>:<v>[:<v>...][@<times>]   several lines allowed
//   any other key=value        read by the library itself
// Re-read on every call, so a test may change it between calls; the use
// counts of injected failures start again whenever the file changes.
class StandIn {
public:
    StandIn(const char *libraryName, const void *anyFunctionInside);

    std::recursive_mutex mutex;

    void Reload();                                  // call first in every export
    std::string Value(const std::string &key, const std::string &def = {}) const;
    bool Has(const std::string &key) const { return values.count(key) != 0; }
    // The injected failure of an export when one applies to this call.
    std::optional<std::vector<int64_t>> TakeFailure(const std::string &exportName);

    void Journal(const std::string &line);
    // A record a call produces (a printed document, a report) goes to the
    // journal right after the call's own line.
    void Later(const std::string &line) { later.push_back(line); }
    void JournalCall(const std::string &line);
    // State file: name=value lines, read when its path first appears.
    bool StateChanged();                            // a new state file to read
    std::map<std::string, std::string> ReadState() const;
    void WriteState(const std::map<std::string, std::string> &state) const;

    std::string Folder() const { return folder; }

private:
    std::string Resolve(const std::string &path) const;

    std::string name;
    std::string folder;
    std::string configText;
    std::map<std::string, std::string> values;
    std::map<std::string, Failure> failures;
    std::map<std::string, int> used;
    std::string loadedState;
    std::vector<std::string> later;
};

// Local time of the printer's clock (computer clock plus an offset in seconds).
struct ClockParts { int year, month, day, hour, minute, second; };
ClockParts Clock(int64_t offsetSeconds);
int64_t ClockOffsetFor(int hour, int minute, int64_t currentOffset);

int64_t ToInt(const std::string &s, int64_t def = 0);
double ToDouble(const std::string &s, double def = 0);
// Joins fields into one state-file value and back ('%' escapes the separators).
std::string JoinFields(const std::vector<std::string> &fields);
std::vector<std::string> SplitFields(const std::string &value);
std::vector<std::string> Split(const std::string &s, char sep);

} // namespace standin
