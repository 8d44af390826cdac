#pragma once

// A serial port opened as a plain terminal (no QSerialPort), for tests that decide how it is
// closed: with HUPCL set a real Uno's DTR drops, with it cleared DTR stays up. Header-only.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The board's port opened as a plain terminal, closed with HUPCL as the test says.
class RawPort
{
public:
    explicit RawPort(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios t{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
            hupcl_at_open_ = (t.c_cflag & HUPCL) != 0;
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~RawPort()
    {
        if (fd_ >= 0)
            ::close(fd_); // HUPCL as it is
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool hupcl_at_open() const { return hupcl_at_open_; }

    void close(bool hupcl)
    {
        if (fd_ < 0)
            return;
        termios t{};
        ::tcgetattr(fd_, &t);
        t.c_cflag = hupcl ? (t.c_cflag | HUPCL) : (t.c_cflag & ~tcflag_t(HUPCL));
        ::tcsetattr(fd_, TCSANOW, &t);
        ::close(fd_);
        fd_ = -1;
    }
    void write_line(const QByteArray& line) { write_bytes(line + "\n"); }
    void write_bytes(const QByteArray& data)
    {
        EXPECT_EQ(::write(fd_, data.constData(), static_cast<size_t>(data.size())), data.size());
    }
    QString read_line(int timeout_ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!rx_.contains('\n') && t.elapsed() < timeout_ms) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[256];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0)
                    rx_.append(buf, n);
            }
        }
        const qsizetype end = rx_.indexOf('\n');
        if (end < 0)
            return {};
        const QString line = QString::fromUtf8(rx_.left(end)).trimmed();
        rx_.remove(0, end + 1);
        return line;
    }

private:
    int fd_ = -1;
    bool hupcl_at_open_ = false;
    QByteArray rx_;
};
