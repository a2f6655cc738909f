/*
 * On Windows the watch only keeps OnTerminate and never calls it.
 */
#include "engine/Termination.h"

namespace velmora {

TTerminationWatch::TTerminationWatch(std::function<void()> OnTerminate, QObject *Parent)
    : QObject(Parent), FOnTerminate(std::move(OnTerminate))
{
}

TTerminationWatch::~TTerminationWatch() = default;

} // namespace velmora
