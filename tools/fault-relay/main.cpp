// kivo-fault-relay --port BOARD_TTY [--drop P] [--corrupt P] [--duplicate P] [--delay P]
//                  [--delay-ms N] [--seed N] [--link PATH]
//
// Opens the board's port and a new pseudo-terminal, prints the terminal's path on the first
// line of stdout (and links PATH to it), and relays bytes both ways. Each byte is dropped
// with probability P, else has one bit flipped with P, else is sent twice with P; with
// probability P it is held back N ms (later bytes wait behind it, order is kept).
// SIGUSR1 stops the faults, SIGUSR2 starts them again; SIGTERM or SIGINT ends the relay,
// which then prints its counts on stderr. When the board's port goes away the relay ends and
// its terminal hangs up, as an unplugged board's port does.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>

namespace {

volatile std::sig_atomic_t faults_on = 1;
volatile std::sig_atomic_t stop = 0;

struct Rates
{
    double drop = 0, corrupt = 0, duplicate = 0, delay = 0;
    int delay_ms = 50;
};

struct Counts
{
    unsigned long relayed = 0, dropped = 0, corrupted = 0, duplicated = 0, delayed = 0;
};

using Clock = std::chrono::steady_clock;

// One direction: bytes waiting for their release time, in order.
struct Lane
{
    int from = -1, to = -1;
    std::deque<std::pair<Clock::time_point, unsigned char>> out;
};

int usage(const char* why)
{
    std::fprintf(stderr,
                 "kivo-fault-relay: %s\nusage: kivo-fault-relay --port BOARD_TTY "
                 "[--drop P] [--corrupt P] [--duplicate P] [--delay P] [--delay-ms N] "
                 "[--seed N] [--link PATH]\n",
                 why);
    return 2;
}

bool make_raw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    Rates rates;
    std::string port, link_path;
    unsigned long seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage(("missing value after " + a).c_str());
        const char* v = argv[++i];
        char* end = nullptr;
        const double x = std::strtod(v, &end);
        const bool number = end && *end == '\0';
        if (a == "--port")
            port = v;
        else if (a == "--link")
            link_path = v;
        else if (!number || x < 0)
            return usage(("not a number: " + std::string(v)).c_str());
        else if (a == "--drop")
            rates.drop = x;
        else if (a == "--corrupt")
            rates.corrupt = x;
        else if (a == "--duplicate")
            rates.duplicate = x;
        else if (a == "--delay")
            rates.delay = x;
        else if (a == "--delay-ms")
            rates.delay_ms = int(x);
        else if (a == "--seed")
            seed = (unsigned long)x;
        else
            return usage(("unknown option " + a).c_str());
    }
    if (port.empty())
        return usage("--port is required");

    const int board = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (board < 0 || !make_raw(board)) {
        std::fprintf(stderr, "kivo-fault-relay: cannot open %s: %s\n", port.c_str(),
                     std::strerror(errno));
        return 1;
    }
    int master = -1, slave = -1;
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::fprintf(stderr, "kivo-fault-relay: openpty: %s\n", std::strerror(errno));
        return 1;
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    if (!link_path.empty()) {
        ::unlink(link_path.c_str());
        if (::symlink(name, link_path.c_str()) != 0) {
            std::fprintf(stderr, "kivo-fault-relay: cannot link %s: %s\n", link_path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::signal(SIGUSR1, [](int) { faults_on = 0; });
    std::signal(SIGUSR2, [](int) { faults_on = 1; });
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("%s\n", name);
    std::fflush(stdout);

    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Counts counts;
    Lane lanes[2];
    lanes[0].from = board;
    lanes[0].to = master;
    lanes[1].from = master;
    lanes[1].to = board;
    bool board_gone = false;

    while (!stop && !board_gone) {
        const Clock::time_point now = Clock::now();
        int timeout = 200;
        for (Lane& lane : lanes)
            if (!lane.out.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      lane.out.front().first - now)
                                      .count();
                timeout = std::max(0, std::min<int>(timeout, int(wait) + 1));
            }
        pollfd fds[2] = {{board, POLLIN, 0}, {master, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k) {
            if (n <= 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            unsigned char buf[512];
            const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
            if (got <= 0) {
                if (k == 0 && (got == 0 || (errno != EAGAIN && errno != EINTR)))
                    board_gone = true; // the board's port went away
                continue;
            }
            Lane& lane = lanes[k];
            Clock::time_point release = lane.out.empty() ? Clock::now() : lane.out.back().first;
            for (ssize_t i = 0; i < got; ++i) {
                unsigned char c = buf[i];
                int copies = 1;
                if (faults_on) {
                    const double r = unit(random);
                    if (r < rates.drop) {
                        ++counts.dropped;
                        continue;
                    }
                    if (r < rates.drop + rates.corrupt) {
                        c ^= (unsigned char)(1u << (random() % 8));
                        ++counts.corrupted;
                    } else if (r < rates.drop + rates.corrupt + rates.duplicate) {
                        copies = 2;
                        ++counts.duplicated;
                    }
                    if (unit(random) < rates.delay) {
                        release = std::max(release, Clock::now()) +
                                  std::chrono::milliseconds(rates.delay_ms);
                        ++counts.delayed;
                    }
                }
                for (int c2 = 0; c2 < copies; ++c2)
                    lane.out.emplace_back(release, c);
            }
        }
        // Write what is due, as far as the other side takes it.
        for (Lane& lane : lanes) {
            unsigned char buf[512];
            size_t len = 0;
            const Clock::time_point t = Clock::now();
            while (len < sizeof buf && len < lane.out.size() && lane.out[len].first <= t) {
                buf[len] = lane.out[len].second;
                ++len;
            }
            if (len == 0)
                continue;
            const ssize_t put = ::write(lane.to, buf, len);
            if (put > 0) {
                lane.out.erase(lane.out.begin(), lane.out.begin() + put);
                counts.relayed += (unsigned long)put;
            }
        }
    }
    std::fprintf(stderr,
                 "kivo-fault-relay: relayed %lu dropped %lu corrupted %lu duplicated %lu "
                 "delayed %lu%s\n",
                 counts.relayed, counts.dropped, counts.corrupted, counts.duplicated,
                 counts.delayed, board_gone ? " (board port gone)" : "");
    if (!link_path.empty())
        ::unlink(link_path.c_str());
    ::close(slave);
    ::close(master);
    ::close(board);
    return 0;
}
