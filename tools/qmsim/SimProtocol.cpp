/*
 * Keeps a name-to-factory map of wire protocols, filled by registration objects at start-up, and
 * builds a protocol on request by a case-insensitive name.
 */
#include "SimProtocol.h"

#include <map>

namespace qmsim {

namespace {
std::map<QString, SimProtocolFactory> &Registry()
{
    // A function-local static is built on first use, so registrations made by static objects in
    // other files find the map ready, whatever order those files are initialised in.
    static std::map<QString, SimProtocolFactory> registry;
    return registry;
}
} // namespace

void RegisterSimProtocol(const QString &name, SimProtocolFactory factory)
{
    // Names are stored lower-cased, so a later registration under the same name in any case
    // replaces the earlier factory.
    Registry()[name.toLower()] = std::move(factory);
}

std::unique_ptr<SimProtocol> CreateSimProtocol(const QString &name, SimContext &ctx)
{
    const auto it = Registry().find(name.toLower());
    // An unknown name gives nullptr; the caller decides what to report.
    return it == Registry().end() ? nullptr : it->second(ctx);
}

QStringList SimProtocolNames()
{
    QStringList names;
    // std::map keeps its keys sorted, so the names come out lower-cased and in alphabetical order.
    for (const auto &[name, factory] : Registry())
        names << name;
    return names;
}

} // namespace qmsim
