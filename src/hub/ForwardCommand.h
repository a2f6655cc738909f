#pragma once

#include <QString>
#include <stdexcept>

namespace velmora {

// Sends one argument to the running Quillmark as one IPC request and waits for
// its reply. Throws std::runtime_error("Error: Code N") when the request could
// not be delivered.
void ForwardCommand(const QString &argument, int connectTimeoutMs = 5000);

} // namespace velmora
