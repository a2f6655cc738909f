// Windows has no pseudo-terminals: qmsim serves TCP only there (a serial host
// under test reaches the Linux qmsim's pseudo-terminal instead).
#include "SimServer.h"

namespace qmsim {

bool SimServer::OpenPty(const QString &linkPath, QString *error)
{
    Q_UNUSED(linkPath);
    *error = QStringLiteral("a pseudo-terminal exists only on Linux; use --listen HOST:PORT");
    return false;
}

void SimServer::ReadPty() {}
void SimServer::WritePty(const QByteArray &) {}
void SimServer::ClosePty() {}

} // namespace qmsim
