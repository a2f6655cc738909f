#pragma once
// Faults the virtual printer can be told to show, from its command line.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace qmsim {

class SimFaults {
public:
    // "--fail N:PATTERN:CODE": the Nth command whose text matches PATTERN
    // (a regular expression) is answered with error CODE. N may be "*" for
    // every match. Returns false on a malformed rule.
    bool AddFailRule(const QString &rule);
    // Called by a protocol for each command text it received; the code to
    // answer with instead of carrying the command out, if a rule fires.
    std::optional<int> InjectedError(const QString &command);
    // "--die N:PATTERN": the process ends when the Nth matching command
    // arrives, without answering it — a printer switched off mid-document.
    bool AddDieRule(const QString &rule);
    // "--busy N:PATTERN:MS": the Nth matching command keeps the printer busy
    // for MS milliseconds (a long printout): it is carried out, but neither
    // its reply nor any later one goes out before that time.
    bool AddBusyRule(const QString &rule);
    // Milliseconds of busy time the last commands started; reading clears it.
    int TakeBusyMs();
    // "--drop N:PATTERN": the connection is cut when the Nth matching command
    // arrives, before it is carried out or answered (a pseudo-terminal goes
    // quiet instead).
    bool AddDropRule(const QString &rule);
    // Whether the last commands asked for the cut; reading clears it.
    bool TakeDrop();

    qint64 dropAfterBytes = -1;   // close the connection after this many bytes received
    int delayMs = 0;              // before every reply
    int chunkSize = 0;            // split replies into chunks of this size
    int chunkGapMs = 20;          // pause between chunks
    QByteArray noise;             // bytes written before every reply
    int baud = 0;                 // pace output as a serial line would (10 bits a byte)
    bool silent = false;          // never answer

private:
    struct Rule {
        int nth = 0;              // 0: every match
        QRegularExpression pattern;
        int code = 0;
        int seen = 0;
        bool die = false;
        bool busy = false;
        bool drop = false;
    };
    QList<Rule> rules;
    int busyMs = 0;
    bool dropRequested = false;
};

} // namespace qmsim
