#include "SimFaults.h"

#include <cstdio>
#include <cstdlib>

namespace qmsim {

bool SimFaults::AddFailRule(const QString &rule)
{
    const int first = rule.indexOf(':');
    const int last = rule.lastIndexOf(':');
    if (first < 0 || last <= first)
        return false;
    Rule r;
    const QString n = rule.left(first);
    bool ok = true;
    r.nth = n == QLatin1String("*") ? 0 : n.toInt(&ok);
    if (!ok || r.nth < 0)
        return false;
    r.pattern = QRegularExpression(rule.mid(first + 1, last - first - 1));
    r.code = rule.mid(last + 1).toInt(&ok);
    if (!ok || !r.pattern.isValid())
        return false;
    rules.append(r);
    return true;
}

bool SimFaults::AddDieRule(const QString &rule)
{
    if (!AddFailRule(rule + QStringLiteral(":0")))
        return false;
    rules.last().die = true;
    return true;
}

bool SimFaults::AddBusyRule(const QString &rule)
{
    if (!AddFailRule(rule) || rules.last().code < 0)
        return false;
    rules.last().busy = true;
    return true;
}

bool SimFaults::AddDropRule(const QString &rule)
{
    if (!AddFailRule(rule + QStringLiteral(":0")))
        return false;
    rules.last().drop = true;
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

std::optional<int> SimFaults::InjectedError(const QString &command)
{
    for (Rule &r : rules) {
        if (!r.pattern.match(command).hasMatch())
            continue;
        ++r.seen;
        if (r.nth != 0 && r.seen != r.nth)
            continue;
        if (r.busy) {
            busyMs = qMax(busyMs, r.code);
            continue;
        }
        if (r.drop) {
            dropRequested = true;
            return 0;
        }
        if (r.die) {
            std::fprintf(stderr, "qmsim: switched off at \"%s\"\n", qPrintable(command));
            std::fflush(nullptr);
            std::_Exit(3);
        }
        return r.code;
    }
    return std::nullopt;
}

} // namespace qmsim
