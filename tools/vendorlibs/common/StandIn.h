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

// A fault rule of the configuration file for one export. Kinds, named as
// qmsim's options are:
//   fail        the export returns Values instead of running (refused, or a
//               link that failed before the printer saw the call)
//   fail-after  the export runs (a document is printed and journalled), then
//               returns Values: the printer did it, the caller hears failure
//   die         the printer is switched off: this call and every later one
//               return Values without running, until the file changes
//   die-after   the export runs, then the printer is switched off as by die
//   busy        the export runs and returns only after Values[0] ms
// Which calls: counted once the rule is armed (at once, or when the export
// named by Since has returned success), the Nth counted call is hit first,
// then Times calls in all (0: every one from the Nth on).
struct Failure {
    enum class Kind { Fail, FailAfter, Die, DieAfter, Busy };
    Kind kind = Kind::Fail;
    std::string exportName;
    std::vector<int64_t> values;
    int times = 0;
    int nth = 1;
    std::string since;
    // Bookkeeping, kept in "<name>.faults" beside the library so a rule
    // fires once per printer, not once per load of the library.
    bool armed = true;
    int seen = 0;
    int used = 0;
};

// What the fault rules make of one call of an export.
struct Fault {
    enum class Kind { None, Fail, FailAfter, Off, OffAfter, Busy };
    Kind kind = Kind::None;
    std::vector<int64_t> values;   // the result the call returns instead
    bool RunsCall() const { return kind == Kind::None || kind == Kind::FailAfter || kind == Kind::OffAfter || kind == Kind::Busy; }
    bool ReplacesResult() const { return kind != Kind::None && kind != Kind::Busy; }
    int BusyMs() const { return kind == Kind::Busy && !values.empty() ? int(values.front()) : 0; }
};

// The library's configuration file "<name>.ini" beside it:
//   journal=<file>             JSON line per call (relative to the library folder)
//   state=<file>               counters kept across loads
//   <kind>=<export>:<v>[:<v>...][@<times>][ nth=<n>][ since=<export>]
//                              a fault rule (kinds above: fail, fail-after,
//                              die, die-after, busy); several lines allowed
//   any other key=value        read by the library itself
// Re-read on every call, so a test may change it between calls; the
// bookkeeping of the fault rules (calls counted, a printer switched off)
// starts again whenever the file changes, and survives a reload otherwise.
// Every rule that fires journals {"type":"fault","fault":<kind>,"export":<name>}
// ("off" for a call refused by a switched-off printer).
class StandIn {
public:
    // local: exports that never reach the printer (the library's own texts,
    // closing its port); a switched-off printer does not stop them.
    StandIn(const char *libraryName, const void *anyFunctionInside, std::vector<std::string> local = {});

    std::recursive_mutex mutex;

    void Reload();                                  // call first in every export
    std::string Value(const std::string &key, const std::string &def = {}) const;
    bool Has(const std::string &key) const { return values.count(key) != 0; }
    // The fault rules' verdict on this call of an export, taken before it
    // runs; journals the fault when one fires.
    Fault TakeFault(const std::string &exportName);
    // After a call: its result, which arms the rules waiting for it.
    void CallEnded(const std::string &exportName, bool succeeded);
    // The printer was switched off by a die rule (and the file is unchanged).
    bool SwitchedOff() const { return off; }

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
    void ReadBookkeeping();
    void WriteBookkeeping() const;
    void JournalFault(const char *kind, const std::string &exportName, const std::vector<int64_t> &values);

    std::string name;
    std::string folder;
    std::vector<std::string> local;
    std::string configText;
    std::map<std::string, std::string> values;
    std::vector<Failure> failures;
    bool off = false;
    std::vector<int64_t> offValues;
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
