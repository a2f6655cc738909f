/*
 * Keeps the command-line fault rules and decides, command by command, whether one fires. A
 * protocol passes each command's text to InjectedError before running it and calls Executed
 * afterwards; between the two calls, a matched drop-after or die-after waits in pendingAfter.
 * Drops and busy times are left in fields that the caller reads and clears with TakeDrop and
 * TakeBusyMs. Every firing is written to the journal and to stderr, and a die or die-after ends
 * the process with status 3.
 */
#include "SimFaults.h"

#include "SimJournal.h"

#include <QJsonObject>
#include <cstdio>
#include <cstdlib>

namespace qmsim {

QString SimFaults::Name(Kind kind)
{
    switch (kind) {
    case Kind::Fail: return QStringLiteral("fail");
    case Kind::Drop: return QStringLiteral("drop");
    case Kind::Die: return QStringLiteral("die");
    case Kind::Busy: return QStringLiteral("busy");
    case Kind::DropAfter: return QStringLiteral("drop-after");
    case Kind::DieAfter: return QStringLiteral("die-after");
    }
    return {};
}

bool SimFaults::AddRule(Kind kind, const QString &rule)
{
    // Only fail and busy rules carry a trailing value, so only for them does the last colon split
    // it off, and their pattern may itself hold colons: "2:a:b:7" gives pattern "a:b" and value 7.
    // For the other kinds everything after the first colon is the pattern. A valued rule with a
    // single colon has last equal to first and is refused.
    const bool valued = kind == Kind::Fail || kind == Kind::Busy;
    const int first = rule.indexOf(':');
    const int last = valued ? rule.lastIndexOf(':') : rule.size();
    if (first < 0 || last <= first)
        return false;
    Rule r;
    r.kind = kind;
    const QString n = rule.left(first);
    bool ok = true;
    // "*" becomes 0, which the matcher reads as every match.
    r.nth = n == QLatin1String("*") ? 0 : n.toInt(&ok);
    if (!ok || r.nth < 0)
        return false;
    r.pattern = QRegularExpression(rule.mid(first + 1, last - first - 1));
    if (!r.pattern.isValid())
        return false;
    if (valued) {
        r.value = rule.mid(last + 1).toInt(&ok);
        // Only busy times are checked for sign; a fail code is taken as given.
        if (!ok || (kind == Kind::Busy && r.value < 0))
            return false;
    }
    rules.append(r);
    return true;
}

bool SimFaults::TakeDrop()
{
    const bool drop = dropRequested;
    dropRequested = false;
    return drop;
}

int SimFaults::TakeBusyMs()
{
    const int ms = busyMs;
    busyMs = 0;
    return ms;
}

void SimFaults::Report(const Rule &r, const QString &command)
{
    QJsonObject o{{"type", "fault"}, {"fault", Name(r.kind)}, {"command", command}, {"nth", r.seen}};
    if (r.kind == Kind::Fail)
        o.insert("code", r.value);
    else if (r.kind == Kind::Busy)
        o.insert("ms", r.value);
    if (journal)
        journal->Record(o);
    std::fprintf(stderr, "qmsim: %s at \"%s\"\n", qPrintable(Name(r.kind)), qPrintable(command));
    std::fflush(stderr);
}

void SimFaults::SwitchOff(const Rule &r, const QString &command)
{
    Report(r, command);
    if (beforeSwitchOff)
        beforeSwitchOff();
    std::fprintf(stderr, "qmsim: switched off at \"%s\"\n", qPrintable(command));
    std::fflush(nullptr);
    // _Exit skips the stdio flush at exit, hence the flush of all streams just before it.
    std::_Exit(3);
}

std::optional<int> SimFaults::InjectedError(const QString &command)
{
    // A drop-after or die-after left from a command whose Executed never came is discarded here.
    pendingAfter.reset();
    if (journalCommands && journal)
        journal->Record(QJsonObject{{"type", "command"}, {"text", command}});
    // Rules are tried in order. A firing drop, die or fail returns at once, so later rules do not
    // see this command and their counts stay as they were.
    for (Rule &r : rules) {
        if (!r.pattern.match(command).hasMatch())
            continue;
        ++r.seen;
        if (r.nth != 0 && r.seen != r.nth)
            continue;
        switch (r.kind) {
        case Kind::Busy:
            // Several busy rules firing on one command keep the longest time, not the sum.
            busyMs = qMax(busyMs, r.value);
            Report(r, command);
            continue;
        case Kind::DropAfter:
        case Kind::DieAfter:
            // If two after-rules fire on one command, the later one wins.
            pendingAfter = r;
            pendingCommand = command;
            continue;
        case Kind::Drop:
            Report(r, command);
            dropRequested = true;
            return 0;
        case Kind::Die:
            // SwitchOff never returns, so control does not reach the fail case below.
            SwitchOff(r, command);
        case Kind::Fail:
            Report(r, command);
            return r.value;
        }
    }
    return std::nullopt;
}

void SimFaults::Executed()
{
    if (!pendingAfter)
        return;
    const Rule r = *pendingAfter;
    // Cleared first so that a second Executed call for the same command does nothing.
    pendingAfter.reset();
    if (r.kind == Kind::DieAfter)
        SwitchOff(r, pendingCommand);
    Report(r, pendingCommand);
    dropRequested = true;
}

} // namespace qmsim
