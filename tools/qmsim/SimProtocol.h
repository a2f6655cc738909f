#pragma once
// What a wire protocol of the virtual printer implements, and how it is chosen
// by name on the command line.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace qmsim {

class SimPrinter;
class SimJournal;
class SimFaults;

// Everything a protocol may touch while it answers.
struct SimContext {
    SimPrinter &printer;
    SimJournal &journal;
    SimFaults &faults;
    bool online = false;       // --online: the printer reports an "online" version
    std::function<void()> saveState;   // --state: keep the counters; empty without it
};

class SimProtocol {
public:
    explicit SimProtocol(SimContext &ctx) : ctx(ctx) {}
    virtual ~SimProtocol() = default;

    // Bytes as they arrive from the host (any split). Returns the bytes to
    // send back, possibly several replies, possibly none. The protocol keeps
    // incomplete input buffered until the rest arrives.
    virtual QByteArray Feed(const QByteArray &bytes) = 0;

    // A new host connected: drop half-received input.
    virtual void Reset() {}

protected:
    SimContext &ctx;
};

using SimProtocolFactory = std::function<std::unique_ptr<SimProtocol>(SimContext &)>;

// Protocols register themselves by name at start-up (see the REGISTER line in
// each protocol file).
void RegisterSimProtocol(const QString &name, SimProtocolFactory factory);
std::unique_ptr<SimProtocol> CreateSimProtocol(const QString &name, SimContext &ctx);
QStringList SimProtocolNames();

struct SimProtocolRegistration {
    SimProtocolRegistration(const QString &name, SimProtocolFactory factory)
    {
        RegisterSimProtocol(name, std::move(factory));
    }
};

} // namespace qmsim
