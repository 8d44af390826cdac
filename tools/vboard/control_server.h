#pragma once

// The control socket: a Unix socket taking one command per line and answering one line per
// command. Its thread only moves text; commands run on the simulation thread, which takes
// them with take() between slices.

#include <QString>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace kivo::vboard {

struct ControlRequest
{
    QString line;
    std::promise<QString> reply;
};

class ControlServer
{
public:
    ~ControlServer();

    // Returns an error text, or empty.
    QString listen(const QString& path);
    void stop();

    // Requests waiting for the simulation thread, oldest first.
    std::deque<ControlRequest> take();

private:
    void serve();
    QString submit(const QString& line);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    QString path_;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<ControlRequest> requests_;
    std::atomic<bool> stopping_{false};
};

} // namespace kivo::vboard
