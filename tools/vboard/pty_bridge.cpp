#include "tools/vboard/pty_bridge.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kivo::vboard {

namespace {
constexpr int MAX_PENDING = 64 * 1024;
}

PtyBridge::~PtyBridge()
{
    if (master_ >= 0)
        ::close(master_);
}

QString PtyBridge::open()
{
    int slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    // A USB serial device starts with "hang up on close" set; a pseudo-terminal would not.
    raw.c_cflag |= HUPCL;
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    if (::openpty(&master_, &slave, name, &raw, nullptr) != 0)
        return QStringLiteral("cannot open a pseudo-terminal: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    device_ = QString::fromLocal8Bit(name);
    // Only clients hold the slave side, so a hang-up on the master means nobody listens.
    ::close(slave);
    return {};
}

bool PtyBridge::connected()
{
    if (master_ < 0)
        return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & POLLHUP) == 0;
}

bool PtyBridge::hangs_up_on_close() const
{
    // The master side reads the slave's settings, also after the last client closed it.
    termios t{};
    if (master_ < 0 || ::tcgetattr(master_, &t) != 0)
        return true;
    return (t.c_cflag & HUPCL) != 0;
}

QByteArray PtyBridge::read(int max)
{
    QByteArray data;
    if (master_ < 0 || max <= 0)
        return data;
    data.resize(max);
    const ssize_t n = ::read(master_, data.data(), static_cast<size_t>(max));
    if (n <= 0)
        return {};
    data.resize(n);
    return data;
}

void PtyBridge::write(const QByteArray& bytes)
{
    pending_.append(bytes);
    if (pending_.size() > MAX_PENDING)
        pending_.remove(0, pending_.size() - MAX_PENDING);
    while (!pending_.isEmpty()) {
        const ssize_t n =
            ::write(master_, pending_.constData(), static_cast<size_t>(pending_.size()));
        if (n <= 0)
            break;
        pending_.remove(0, n);
    }
}

} // namespace kivo::vboard
