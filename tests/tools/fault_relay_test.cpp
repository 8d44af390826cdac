// The fault-injecting serial relay between a "board" terminal of the test and the terminal the
// relay makes: each fault at its rate (within six standard deviations over 20000 bytes), the
// byte order kept, and every byte exact once the faults are stopped.

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int BYTES = 20000;

// Bytes without two equal neighbours, so a duplicate shows as one.
std::string pattern(int n, int offset)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char((i + offset) % 251 + 1);
    return s;
}

// Writes `data` into `to` while reading `from`, until `expected` bytes came or nothing
// arrived for a second after the last write.
std::string pump(int to, int from, const std::string& data, size_t expected)
{
    std::string got;
    size_t sent = 0;
    auto last = std::chrono::steady_clock::now();
    while (got.size() < expected) {
        if (sent < data.size()) {
            const ssize_t n =
                ::write(to, data.data() + sent, std::min<size_t>(256, data.size() - sent));
            if (n > 0)
                sent += size_t(n);
        }
        pollfd p{from, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            char buf[1024];
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, size_t(n));
                last = std::chrono::steady_clock::now();
            }
        }
        if (sent == data.size() &&
            std::chrono::steady_clock::now() - last > std::chrono::seconds(1))
            break;
    }
    return got;
}

// Terminals of the test are not inherited by the relay: a board closed here must be gone.
void keep_to_self(int fd)
{
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool is_subsequence(const std::string& part, const std::string& whole)
{
    size_t j = 0;
    for (size_t i = 0; i < whole.size() && j < part.size(); ++i)
        j += whole[i] == part[j];
    return j == part.size();
}

std::string without_repeats(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (out.empty() || out.back() != c)
            out += c;
    return out;
}

struct RelayCase
{
    const char* option;
    double rate;
};

void PrintTo(const RelayCase& c, std::ostream* os)
{
    *os << (c.option + 2);
}

class FaultRelay : public ::testing::TestWithParam<RelayCase>
{
protected:
    void SetUp() override
    {
        termios raw{};
        ::cfmakeraw(&raw);
        char name[256] = {};
        ASSERT_EQ(::openpty(&board_, &board_port_, name, &raw, nullptr), 0);
        keep_to_self(board_);
        keep_to_self(board_port_);
        ::fcntl(board_, F_SETFL, O_NONBLOCK);
        relay_.start(QStringLiteral(KIVO_FAULT_RELAY_PATH),
                     {QStringLiteral("--port"), QString::fromLocal8Bit(name),
                      QString::fromLatin1(GetParam().option), QString::number(GetParam().rate),
                      QStringLiteral("--delay-ms"), QStringLiteral("20"), QStringLiteral("--seed"),
                      QStringLiteral("7")});
        ASSERT_TRUE(relay_.waitForReadyRead(10000)) << relay_.readAllStandardError().toStdString();
        const QByteArray path = relay_.readLine().trimmed();
        client_ = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(client_, 0) << path.toStdString();
        termios t{};
        ::tcgetattr(client_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(client_, TCSANOW, &t);
    }
    void TearDown() override
    {
        relay_.terminate();
        relay_.waitForFinished(10000);
        for (int fd : {client_, board_, board_port_})
            if (fd >= 0)
                ::close(fd);
    }

    // How far `count` may lie from the expected count of a fault at `rate` over BYTES bytes.
    static void expect_rate(double count, double rate)
    {
        const double mean = BYTES * rate, sigma = std::sqrt(BYTES * rate * (1 - rate));
        EXPECT_NEAR(count, mean, 6 * sigma + 1) << "rate " << rate;
    }

    QProcess relay_;
    int board_ = -1, board_port_ = -1, client_ = -1;
};

TEST_P(FaultRelay, InjectsAtItsRateThenRelaysExactly)
{
    const RelayCase& c = GetParam();
    const std::string option = c.option;
    // Both directions: board to client, then client to board.
    for (const bool to_board : {false, true}) {
        SCOPED_TRACE(to_board ? "to the board" : "from the board");
        const int in = to_board ? client_ : board_, out = to_board ? board_ : client_;
        const std::string sent = pattern(BYTES, to_board ? 3 : 0);
        const size_t expect = option == "--drop"        ? BYTES
                              : option == "--duplicate" ? size_t(BYTES * (1 + 2 * c.rate))
                                                        : BYTES;
        const std::string got = pump(in, out, sent, expect);
        if (option == "--corrupt") {
            ASSERT_EQ(got.size(), sent.size());
            int wrong = 0;
            for (size_t i = 0; i < got.size(); ++i)
                wrong += got[i] != sent[i];
            expect_rate(wrong, c.rate);
        } else if (option == "--drop") {
            EXPECT_TRUE(is_subsequence(got, sent));
            expect_rate(double(sent.size() - got.size()), c.rate);
        } else if (option == "--duplicate") {
            EXPECT_EQ(without_repeats(got), sent);
            expect_rate(double(got.size() - sent.size()), c.rate);
        } else {
            EXPECT_EQ(got, sent); // delayed bytes keep their order
        }
    }
    // Faults off: every byte exact, both ways.
    ::kill(static_cast<pid_t>(relay_.processId()), SIGUSR1);
    std::string got;
    for (int attempt = 0; attempt < 50 && got != "sync"; ++attempt) // the signal lands
        got = pump(board_, client_, "sync", 4);
    const std::string after = pattern(BYTES, 11);
    EXPECT_EQ(pump(board_, client_, after, after.size()), after);
    EXPECT_EQ(pump(client_, board_, after, after.size()), after);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRelay,
                         ::testing::Values(RelayCase{"--corrupt", 0.01}, RelayCase{"--drop", 0.01},
                                           RelayCase{"--duplicate", 0.01},
                                           RelayCase{"--delay", 0.002}));

TEST(FaultRelayBoard, EndsAndHangsUpWhenTheBoardPortGoesAway)
{
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    int board = -1, board_port = -1;
    ASSERT_EQ(::openpty(&board, &board_port, name, &raw, nullptr), 0);
    keep_to_self(board);
    keep_to_self(board_port);
    QProcess relay;
    relay.start(QStringLiteral(KIVO_FAULT_RELAY_PATH),
                {QStringLiteral("--port"), QString::fromLocal8Bit(name)});
    ASSERT_TRUE(relay.waitForReadyRead(10000));
    ::close(board_port);
    ::close(board); // the board unplugged: its terminal is gone
    ASSERT_TRUE(relay.waitForFinished(10000));
    EXPECT_EQ(relay.exitCode(), 0);
    EXPECT_TRUE(relay.readAllStandardError().contains("board port gone"));
}

} // namespace
