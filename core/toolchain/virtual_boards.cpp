#include "core/toolchain/virtual_boards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace kivo {

namespace {

bool writable_dir(const QString& path)
{
    if (path.isEmpty())
        return false;
    QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

} // namespace

QString virtual_board_runtime_dir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (writable_dir(runtime))
        return QDir(runtime).filePath(QStringLiteral("kivo-vboard"));
#ifdef Q_OS_UNIX
    // A fixed folder rather than $TMPDIR: a board and the tools that look for it may run with
    // different temporary directories and must still meet.
    const QString suffix = QString::number(static_cast<qulonglong>(::getuid()));
    return QStringLiteral("/tmp/kivo-vboard-") + suffix;
#else
    const QString suffix = qEnvironmentVariable("USERNAME");
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kivo-vboard-") + suffix);
#endif
}

bool virtual_board_runtime_dir_trusted(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink() || !info.isDir())
        return false;
#ifdef Q_OS_UNIX
    return info.ownerId() == ::getuid();
#else
    return true;
#endif
}

bool process_alive(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_UNIX
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
    return false;
#endif
}

std::vector<VirtualBoardInfo> running_virtual_boards()
{
    std::vector<VirtualBoardInfo> boards;
    const QDir base(virtual_board_runtime_dir());
    if (!virtual_board_runtime_dir_trusted(base.path()))
        return boards;
    const QStringList names = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QDir folder(base.filePath(name));
        QFile file(folder.filePath(QStringLiteral("info.json")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
        VirtualBoardInfo b;
        b.name = name;
        b.board = info.value(QStringLiteral("board")).toString();
        b.fqbn = info.value(QStringLiteral("fqbn")).toString();
        b.pid = static_cast<qint64>(info.value(QStringLiteral("pid")).toDouble());
        b.folder = folder.absolutePath();
        b.port = folder.filePath(QStringLiteral("tty"));
        b.device = QFileInfo(b.port).symLinkTarget();
        b.control = folder.filePath(QStringLiteral("control"));
        if (!process_alive(b.pid) || b.device.isEmpty() || !QFileInfo::exists(b.device))
            continue;
        boards.push_back(b);
    }
    return boards;
}

std::optional<VirtualBoardInfo> virtual_board_for_port(const QString& port)
{
    if (port.isEmpty())
        return std::nullopt;
    const QString wanted = QFileInfo(port).canonicalFilePath();
    for (const VirtualBoardInfo& b : running_virtual_boards()) {
        if (port == b.port || port == b.device ||
            (!wanted.isEmpty() && wanted == QFileInfo(b.device).canonicalFilePath()))
            return b;
    }
    return std::nullopt;
}

std::optional<QString> send_virtual_board_command(const QString& control_socket,
                                                  const QString& command, int timeout_ms)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(control_socket);
    sockaddr_un addr{};
    if (path.size() >= static_cast<int>(sizeof(addr.sun_path)))
        return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return std::nullopt;
    QByteArray out = command.toUtf8();
    out.replace('\n', ' ');
    out.append('\n');
    qsizetype sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd, out.constData() + sent, static_cast<size_t>(out.size() - sent),
                                 MSG_NOSIGNAL);
        if (n <= 0)
            return std::nullopt;
        sent += n;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    QByteArray reply;
    while (!reply.contains('\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    if (!reply.contains('\n'))
        return std::nullopt;
    return QString::fromUtf8(reply.left(reply.indexOf('\n'))).trimmed();
#else
    Q_UNUSED(control_socket);
    Q_UNUSED(command);
    Q_UNUSED(timeout_ms);
    return std::nullopt;
#endif
}

} // namespace kivo
