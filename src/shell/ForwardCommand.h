#pragma once
// Handing one argument to the running Quillmark over local IPC, as qmhub does
// with each of its arguments and a second Quillmark with its start argument.

#include "shell/IpcMessage.h"

#include <QString>
#include <stdexcept>

namespace velmora {

// How often a connection is tried again while the server is not there yet.
inline constexpr int kIpcRetryMs = 50;

// Sends one argument as one IPC request and waits for its reply. The
// connection is tried every kIpcRetryMs until the server accepts, for at
// most ConnectTimeoutMs, so a Quillmark that has just been started is reached
// as soon as it listens. Blocks. Throws std::runtime_error("Error: Code N")
// when the request could not be delivered.
void ForwardCommand(const QString &Argument, int ConnectTimeoutMs = 5000,
                    const QString &ServerName = QString::fromLatin1(kIpcServerName));

} // namespace velmora
