#pragma once
// What the engine's units say on their way, to the engine that reports it.
// Called on the engine thread only.

#include "engine/EngineEvent.h"

#include <QString>

namespace velmora {

class TEngineOutput {
public:
    virtual ~TEngineOutput() = default;
    // A line for the running log.
    virtual void Log(const QString &Text) = 0;
    // An event for the faces (the engine adds the running step's origin).
    virtual void Tell(TEventKind Kind, const QString &Text) = 0;
    // An error file (log/log<N>.log) naming the document, the protocol and the port.
    virtual void ErrorFile(const QString &Text, const QString &DocumentID = {}) = 0;
};

} // namespace velmora
