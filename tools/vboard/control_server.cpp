#include "tools/vboard/control_server.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kivo::vboard {

ControlServer::~ControlServer()
{
    stop();
}

QString ControlServer::listen(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    if (native.size() >= static_cast<int>(sizeof(addr.sun_path)))
        return QStringLiteral("socket path too long: %1").arg(path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(native.constData());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_fd_, 8) != 0)
        return QStringLiteral("cannot listen on %1: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    ::chmod(native.constData(), 0600);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    path_ = path;
    thread_ = std::thread([this] { serve(); });
    return {};
}

void ControlServer::stop()
{
    if (stopping_.exchange(true))
        return;
    if (wake_[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // Requests nobody will run any more.
    std::lock_guard lock(mutex_);
    for (auto& r : requests_)
        r.reply.set_value(QStringLiteral("error: the board is stopping"));
    requests_.clear();
}

std::deque<ControlRequest> ControlServer::take()
{
    std::lock_guard lock(mutex_);
    std::deque<ControlRequest> out;
    out.swap(requests_);
    return out;
}

QString ControlServer::submit(const QString& line)
{
    ControlRequest r;
    r.line = line;
    std::future<QString> answer = r.reply.get_future();
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
    }
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stopping_)
            return QStringLiteral("error: the board is stopping");
    }
    return answer.get();
}

void ControlServer::serve()
{
    std::map<int, QByteArray> clients; // fd -> bytes not yet a whole line
    while (!stopping_) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const auto& c : clients)
            fds.push_back({c.first, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.emplace(fd, QByteArray());
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                ::close(fd);
                clients.erase(fd);
                continue;
            }
            QByteArray& pending = clients[fd];
            pending.append(buffer, n);
            bool closed = false;
            qsizetype nl;
            while (!closed && (nl = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
                pending.remove(0, nl + 1);
                if (line.isEmpty())
                    continue;
                const QByteArray reply = submit(line).toUtf8() + '\n';
                if (::send(fd, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL) <
                    0)
                    closed = true;
            }
            if (closed || pending.size() > 64 * 1024) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (const auto& c : clients)
        ::close(c.first);
}

} // namespace kivo::vboard
