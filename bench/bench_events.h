#pragma once

// Waiting on the event loop in a benchmark: the board's replies arrive as Qt events.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace kivo::bench {

// Runs the event loop until done() holds; false when timeout_ms passed first.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace kivo::bench
