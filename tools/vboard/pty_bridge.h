#pragma once

// The board's serial port: the master side of a pseudo-terminal. A program that opens the
// slave side (the published tty link) is "connected"; while nobody has it open the board's
// output is dropped, as on a USB serial line nobody listens to.

#include <QByteArray>
#include <QString>

namespace kivo::vboard {

class PtyBridge
{
public:
    PtyBridge() = default;
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // Returns an error text, or empty.
    QString open();
    QString device() const { return device_; }

    // Polls the master: whether a program holds the slave open now.
    bool connected();
    // Whether the port's HUPCL flag is set now: a close with it set drops DTR, so the next
    // open raises it again and restarts the board, as on a real Uno.
    bool hangs_up_on_close() const;
    // Reads what the connected program sent (at most max bytes), without blocking.
    QByteArray read(int max);
    // Queues bytes for the connected program and writes what the terminal takes.
    void write(const QByteArray& bytes);
    // Forgets output nobody took (the client went away).
    void discard() { pending_.clear(); }

private:
    int master_ = -1;
    QString device_;
    QByteArray pending_;
};

} // namespace kivo::vboard
