#pragma once
// The text of an error that reached the program (its what(), UTF-8), as the
// user and the log see it. One rule for the engine and the faces.

#include <QString>
#include <stdexcept>

namespace velmora {

inline QString ErrorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace velmora
