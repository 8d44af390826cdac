#pragma once

// A wait cursor for the length of a scope: the synchronous tool runs of the GUI thread.

#include <QApplication>
#include <QCursor>

namespace kivo {

class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace kivo
