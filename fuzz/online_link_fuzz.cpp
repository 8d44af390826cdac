// Bytes the board sends, through the online link's real serial path: a pseudo-terminal stands
// in for the board, the link opens its other end as the studio opens a port. An odd first byte
// starts a project read-back first, so the read-back's state machine gets the lines too.

#include "core/model/project.h"
#include "core/online/online_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace kivo;

namespace {

QCoreApplication* app = nullptr;
OnlineLink* online = nullptr;
Project* project = nullptr;
int board_fd = -1;
long lines_seen = 0;

void drain_requests()
{
    char buf[4096];
    while (::read(board_fd, buf, sizeof buf) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    app = new QCoreApplication(*argc, *argv);
    int port_fd = -1;
    char name[256] = {};
    struct termios raw
    {
    };
    cfmakeraw(&raw);
    if (::openpty(&board_fd, &port_fd, name, &raw, nullptr) != 0) {
        std::perror("openpty");
        std::abort();
    }
    ::fcntl(board_fd, F_SETFL, O_NONBLOCK);
    project = new Project(Project::demo());
    online = new OnlineLink();
    online->set_project(project);
    QObject::connect(online, &OnlineLink::lineReceived, [] { ++lines_seen; });
    QString error;
    if (online->connect_serial(QString::fromLocal8Bit(name), 115200, &error) !=
        ConnectError::None) {
        std::fprintf(stderr, "cannot open %s: %s\n", name, qPrintable(error));
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!online->is_open()) // an error closed it; open again for the next input
        std::abort();
    if (size > 0 && (data[0] & 1))
        online->request_project_archive();
    long lines = 1;
    for (std::size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';
    const long target = lines_seen + lines;
    std::size_t sent = 0;
    QElapsedTimer clock;
    clock.start();
    // Written in pieces as the port takes them; the link handles them as they arrive.
    while ((sent <= size || lines_seen < target) && clock.elapsed() < 50) {
        if (sent < size) {
            const ssize_t n = ::write(board_fd, data + sent, size - sent);
            if (n > 0)
                sent += std::size_t(n);
        } else if (sent == size && ::write(board_fd, "\n", 1) == 1) {
            ++sent;
        }
        QCoreApplication::processEvents();
        online->poll_serial();
        drain_requests();
    }
    return 0;
}
