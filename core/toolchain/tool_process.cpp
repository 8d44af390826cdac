#include "core/toolchain/tool_process.h"

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kivo {

namespace {

using Clock = std::chrono::steady_clock;

// Lines from the reader thread; an empty optional is the end marker. Shared so that a reader
// still blocked after the run (a grandchild keeps the pipe) outlives the call safely.
struct LineQueue
{
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::optional<QByteArray>> items;
    bool reader_done = false;

    void push(std::optional<QByteArray> item)
    {
        {
            std::lock_guard lock(mutex);
            items.push_back(std::move(item));
        }
        ready.notify_all();
    }

    // Waits at most `wait` for one item.
    std::optional<std::optional<QByteArray>> pop(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        if (!ready.wait_for(lock, wait, [this] { return !items.empty(); }))
            return std::nullopt;
        auto item = std::move(items.front());
        items.pop_front();
        return item;
    }

    void mark_done()
    {
        {
            std::lock_guard lock(mutex);
            reader_done = true;
        }
        ready.notify_all();
    }

    bool wait_done(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        return ready.wait_for(lock, wait, [this] { return reader_done; });
    }
};

QString command_text(const QString& program, const QStringList& args)
{
    return (QStringList{program} + args).join(QLatin1Char(' '));
}

// The limit runs from now; anything below one second allows one.
Clock::time_point deadline_after(int timeout_seconds)
{
    return Clock::now() + std::chrono::seconds(std::max(1, timeout_seconds));
}

// The line that ends a run stopped at its limit, naming the limit the caller gave.
QString timeout_line(int timeout_seconds)
{
    return QStringLiteral("TIMEOUT: Arduino CLI excedió %1 s; proceso cancelado.")
        .arg(timeout_seconds);
}

// Asks the process to end, and kills it when it has not within 2 s. On Unix the signals go
// to its whole process group (`group`, its id at start), so the tool's children end with it.
void stop_process(QProcess& process, qint64 group)
{
#ifdef Q_OS_UNIX
    if (group > 0) {
        ::kill(-static_cast<pid_t>(group), SIGTERM);
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(2000))
            ::kill(-static_cast<pid_t>(group), SIGKILL);
        process.waitForFinished(2000);
        // A child that ignored SIGTERM outlives its parent in the group.
        ::kill(-static_cast<pid_t>(group), SIGKILL);
        return;
    }
#else
    Q_UNUSED(group);
#endif
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

QString strip_trailing(const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

#ifdef Q_OS_UNIX

struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Reads the pipe until it ends or the stop pipe is closed; owns both read ends.
void reader_loop(int out_fd, int stop_fd, std::shared_ptr<LineQueue> queue)
{
    QByteArray pending;
    char buffer[8192];
    bool open = true;
    while (open) {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(out_fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            open = false;
        } else {
            pending.append(buffer, n);
        }
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            queue->push(pending.left(nl + 1));
            pending.remove(0, nl + 1);
        }
    }
    if (!pending.isEmpty())
        queue->push(pending);
    queue->push(std::nullopt);
    ::close(out_fd);
    ::close(stop_fd);
    queue->mark_done();
}

#endif

} // namespace

ToolResult run_tool_process(const QString& program, const QStringList& args,
                            const ArduinoCLI::LineCallback& callback, int timeout_seconds,
                            const ToolRunControl& control)
{
    const auto cancelled = [&control] { return control.cancel && control.cancel->load(); };
    if (cancelled())
        return {ArduinoCLI::CANCELLED, ArduinoCLI::CANCELLED_TEXT + QLatin1Char('\n')};
    const QString command = command_text(program, args);
    auto failure = [&command](const QString& error) {
        return ToolResult{ArduinoCLI::FAILED,
                          QStringLiteral("Error ejecutando %1: %2").arg(command, error)};
    };
    if (callback)
        callback(QStringLiteral("$ ") + command);

#ifdef Q_OS_UNIX
    int out_pipe[2];
    int stop_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return failure(QString::fromLocal8Bit(std::strerror(errno)));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0)
        return failure(QString::fromLocal8Bit(std::strerror(errno)));
    Fd stop_read(stop_pipe[0]), stop_write(stop_pipe[1]);

    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const int child_out = out_write.fd;
    // Both streams onto our own pipe, so the output ends only when every holder closed it.
    // A run that can be ended early gets a group of its own, so that stopping it reaches
    // every process it started. Otherwise it stays in ours and a terminal's Ctrl+C reaches it.
    const bool own_group = control.cancel || control.stop_at_line;
    process.setChildProcessModifier([child_out, own_group] {
        if (own_group)
            ::setpgid(0, 0);
        ::dup2(child_out, STDOUT_FILENO);
        ::dup2(child_out, STDERR_FILENO);
    });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return failure(process.errorString());
    const qint64 group = own_group ? process.processId() : 0;
    out_write.reset();

    auto queue = std::make_shared<LineQueue>();
    std::thread reader(reader_loop, out_read.release(), stop_read.release(), queue);
    pthread_setname_np(reader.native_handle(),
                       "KIVO-ArduinoCLI"); // "-stdout" does not fit in 15 characters
    // The reader never keeps the program alive: it is left to end on its own when needed.
    reader.detach();

    const auto deadline = deadline_after(timeout_seconds);
    QByteArray collected;
    bool ended = false;
    bool exited = false;
    bool stopped_at_line = false;
    // Ends the run early: the whole group goes, the reader is let go.
    const auto end_early = [&](int code, const QString& message) -> ToolResult {
        if (callback && !message.isEmpty())
            callback(message);
        stop_write.reset(); // lets the reader go even if a grandchild keeps the pipe
        stop_process(process, group);
        QString text = QString::fromUtf8(collected);
        if (!message.isEmpty())
            text += message + QLatin1Char('\n');
        return {code, text};
    };
    while (true) {
        if (auto item = queue->pop(std::chrono::milliseconds(100))) {
            if (!item->has_value()) {
                ended = true;
            } else {
                collected.append(**item);
                const QString line = strip_trailing(QString::fromUtf8(**item));
                if (callback)
                    callback(line);
                if (control.stop_at_line && control.stop_at_line(line))
                    stopped_at_line = true;
            }
        }
        if (stopped_at_line)
            return end_early(ArduinoCLI::NO_BOARD, QString());
        if (cancelled())
            return end_early(ArduinoCLI::CANCELLED, ArduinoCLI::CANCELLED_TEXT);
        if (!exited)
            exited = process.state() == QProcess::NotRunning || process.waitForFinished(0);
        if (exited && ended) {
            queue->wait_done(std::chrono::milliseconds(500));
            stop_write.reset();
            if (process.exitStatus() != QProcess::NormalExit)
                return failure(process.errorString()); // it crashed: no exit code to pass on
            return {process.exitCode(), QString::fromUtf8(collected)};
        }
        if (Clock::now() >= deadline)
            return end_early(ArduinoCLI::TIMED_OUT, timeout_line(timeout_seconds));
    }
#else
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return failure(process.errorString());
    const auto deadline = deadline_after(timeout_seconds);
    QByteArray collected;
    QByteArray pending;
    auto drain = [&](bool flush_all) {
        pending.append(process.readAll());
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl + 1);
            pending.remove(0, nl + 1);
            collected.append(line);
            if (callback)
                callback(strip_trailing(QString::fromUtf8(line)));
        }
        if (flush_all && !pending.isEmpty()) {
            collected.append(pending);
            if (callback)
                callback(strip_trailing(QString::fromUtf8(pending)));
            pending.clear();
        }
    };
    while (true) {
        const bool finished =
            process.waitForFinished(100) || process.state() == QProcess::NotRunning;
        drain(finished);
        if (finished) {
            if (process.exitStatus() != QProcess::NormalExit)
                return failure(process.errorString());
            return {process.exitCode(), QString::fromUtf8(collected)};
        }
        if (Clock::now() >= deadline) {
            const QString message = timeout_line(timeout_seconds);
            if (callback)
                callback(message);
            stop_process(process, 0);
            return {ArduinoCLI::TIMED_OUT,
                    QString::fromUtf8(collected) + message + QLatin1Char('\n')};
        }
    }
#endif
}

} // namespace kivo
