#pragma once
// Faults the virtual printer can be told to show, from its command line.
//
// A rule names the Nth command whose text matches a regular expression
// ("N:PATTERN", N may be "*" for every match). Commands are counted per rule
// from qmsim's start, queries included. What a rule does:
//   fail        the command is refused with an error code, not carried out
//   drop        the connection is cut before the command is carried out
//   die         the process ends before the command is carried out
//   busy        carried out at once; its reply and every later one are held back
//   drop-after  carried out, then the connection is cut before its reply
//   die-after   carried out (and journalled), then the process ends unanswered
// Every rule that fires writes {"type":"fault","fault":<what>,"command":<text>}
// to the journal and a line to stderr, so a test can tell it really fired.
//
// Owned by the thread that runs qmsim's event loop (its only thread).

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <optional>

namespace qmsim {

class SimJournal;

class SimFaults {
public:
    enum class Kind { Fail, Drop, Die, Busy, DropAfter, DieAfter };

    // "N:PATTERN:CODE" for Fail, "N:PATTERN:MS" for Busy, "N:PATTERN" for the
    // others. Returns false on a malformed rule.
    bool AddRule(Kind kind, const QString &rule);
    bool AddFailRule(const QString &rule) { return AddRule(Kind::Fail, rule); }
    bool AddDieRule(const QString &rule) { return AddRule(Kind::Die, rule); }
    bool AddDropRule(const QString &rule) { return AddRule(Kind::Drop, rule); }
    bool AddBusyRule(const QString &rule) { return AddRule(Kind::Busy, rule); }

    void SetJournal(SimJournal *j) { journal = j; }
    // Runs before a die or die-after ends the process (the counters' file).
    std::function<void()> beforeSwitchOff;
    // --journal-commands: every command's text, as the patterns see it, goes
    // to the journal ({"type":"command","text":...}).
    bool journalCommands = false;

    // Called by a protocol for every command it received, queries included,
    // before carrying it out. A value means: do not carry it out; answer with
    // that error code (a drop gives 0 and Cutting() turns true; a die never
    // returns).
    std::optional<int> InjectedError(const QString &command);
    // Called by a protocol once it has carried out (or refused) the command
    // last passed to InjectedError: a pending drop-after cuts, a pending
    // die-after ends the process here.
    void Executed();
    // The connection is to be cut: the protocol reads no further command and
    // sends no reply for the one that asked for the cut.
    bool Cutting() const { return dropRequested; }
    // Whether the last commands asked for the cut; reading clears it.
    bool TakeDrop();
    // Milliseconds of busy time the last commands started; reading clears it.
    int TakeBusyMs();

    qint64 dropAfterBytes = -1;   // close the connection after this many bytes received
    int delayMs = 0;              // before every reply
    int chunkSize = 0;            // split replies into chunks of this size
    int chunkGapMs = 20;          // pause between chunks
    QByteArray noise;             // bytes written before every reply
    int baud = 0;                 // pace output as a serial line would (10 bits a byte)
    bool silent = false;          // never answer

    static QString Name(Kind kind);

private:
    struct Rule {
        Kind kind = Kind::Fail;
        int nth = 0;              // 0: every match
        QRegularExpression pattern;
        int value = 0;            // error code (fail) or milliseconds (busy)
        int seen = 0;
    };
    void Report(const Rule &r, const QString &command);
    [[noreturn]] void SwitchOff(const Rule &r, const QString &command);

    QList<Rule> rules;
    SimJournal *journal = nullptr;
    int busyMs = 0;
    bool dropRequested = false;
    std::optional<Rule> pendingAfter;   // a drop-after or die-after waiting for Executed()
    QString pendingCommand;
};

} // namespace qmsim
