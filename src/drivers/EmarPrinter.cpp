/*
 * Sends the Emar check value from EmarChecksum; everything else inherited.
 */
#include "drivers/EmarPrinter.h"

namespace velmora {

QByteArray TvlEmarPrinter::Checksum(const QByteArray &Data)
{
    return EmarChecksum(Data);
}

} // namespace velmora
