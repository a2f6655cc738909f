#pragma once
// Handing one argument to the running Quillmark over local IPC, as qmhub does
// with each of its arguments and a second Quillmark with its start argument.

#include "shell/IpcMessage.h"

#include <QString>
#include <stdexcept>

namespace velmora {

// How often a connection is tried again while the server is not there yet.
inline constexpr int kIpcRetryMs = 50;

// A server took the connection and closed it without answering, or refused
// it outright (its socket belongs to another account): the request is lost
// unless the caller says so. The text is Polish, for the person at the till.
class EIpcRefused : public std::runtime_error {
public:
    explicit EIpcRefused(const QString &Message) : std::runtime_error(Message.toStdString()) {}
};

// Sends one argument as one IPC request and waits for its reply. The
// connection is tried every kIpcRetryMs until the server accepts, for at
// most ConnectTimeoutMs, so a Quillmark that has just been started is reached
// as soon as it listens. Blocks. Throws EIpcRefused when a server was reached
// but did not take the request, std::runtime_error("Error: Code N") when no
// server could be reached or the reply did not come.
void ForwardCommand(const QString &Argument, int ConnectTimeoutMs = 5000,
                    const QString &ServerName = UserIpcServerName());

} // namespace velmora
