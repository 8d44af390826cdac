#pragma once

// A scripted board on the far side of a pseudo-terminal pair: OnlineLink opens the slave
// path like any serial port, the test answers on the master side in the same event loop.
// The default answers follow the bridge's protocol for a small registry and an optional
// project image; a test's hook can replace the answer to any request.

#include <QByteArray>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct BoardEntry
{
    QString name;
    QString type = QStringLiteral("BOOL");
    QString access = QStringLiteral("RW");
    QString value = QStringLiteral("0");
    bool forced = false;
    bool forceable = true;
};

class PtyBoard
{
public:
    PtyBoard()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        slave_path_ = QString::fromLocal8Bit(::ptsname(master_));
        // Holding the slave open keeps the master readable while the link is closed, and raw
        // mode from the start means nothing is ever echoed back.
        slave_ = ::open(slave_path_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { read_master(); });
        // The pty takes a few KB at a time; the rest goes out as the link reads.
        write_notifier_ = new QSocketNotifier(master_, QSocketNotifier::Write);
        write_notifier_->setEnabled(false);
        QObject::connect(write_notifier_, &QSocketNotifier::activated, [this] { flush_out(); });
        clock_.start();
    }
    ~PtyBoard()
    {
        delete notifier_;
        delete write_notifier_;
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0 && !slave_path_.isEmpty(); }
    QString path() const { return slave_path_; }

    // Hangs up: the link's next read fails.
    void vanish()
    {
        delete notifier_;
        notifier_ = nullptr;
        delete write_notifier_;
        write_notifier_ = nullptr;
        out_.clear();
        ::close(master_);
        master_ = -1;
    }

    // Stops reading requests, so the link's writes eventually find the pipe full.
    void stop_reading()
    {
        if (notifier_)
            notifier_->setEnabled(false);
    }

    // Queued in order; whatever the pty cannot take yet is written once it can.
    void write_raw(const QByteArray& bytes)
    {
        if (master_ < 0)
            return;
        bytes_written += bytes.size();
        out_.append(bytes);
        flush_out();
    }
    bool all_written() const { return out_.isEmpty(); }
    // The bridge ends its lines with CR LF.
    void write_line(const QString& line) { write_raw(line.toUtf8() + "\r\n"); }

    // Takes in what the link has written so far, without waiting for the event loop.
    void read_now()
    {
        if (master_ >= 0)
            read_master();
    }

    // Every answer goes out this long after its request arrived (0: at once).
    int reply_delay_ms = 0;
    // Every byte of every reply handed to write_raw.
    qint64 bytes_written = 0;

    // Every complete request line, in arrival order, and when it arrived.
    QStringList requests;
    std::vector<qint64> request_ms;
    int count(const QString& line) const { return static_cast<int>(requests.count(line)); }
    void restart_clock() { clock_.restart(); }

    // Replaces the answer to a request; std::nullopt falls through to the default.
    std::function<std::optional<QStringList>(const QString& request)> hook;

    QString device = QStringLiteral("Banco de pruebas");
    std::vector<BoardEntry> entries;
    QByteArray image;
    std::uint32_t image_crc = 0;
    bool has_image = false;

private:
    void flush_out()
    {
        while (!out_.isEmpty()) {
            const ssize_t n = ::write(master_, out_.constData(), static_cast<size_t>(out_.size()));
            if (n <= 0)
                break;
            out_.remove(0, n);
        }
        if (write_notifier_)
            write_notifier_->setEnabled(!out_.isEmpty());
    }

    void read_master()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            rx_.append(buf, n);
        }
        qsizetype end;
        while ((end = rx_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(rx_.left(end));
            rx_.remove(0, end + 1);
            requests.append(line);
            request_ms.push_back(clock_.elapsed());
            std::optional<QStringList> reply;
            if (hook)
                reply = hook(line);
            if (!reply)
                reply = answer(line);
            if (reply_delay_ms > 0) {
                // Timers of one interval fire in the order they were started: replies keep
                // the order of their requests, as on a board.
                QTimer::singleShot(reply_delay_ms, [this, lines = *reply] {
                    for (const QString& r : lines)
                        write_line(r);
                });
            } else {
                for (const QString& r : *reply)
                    write_line(r);
            }
        }
    }

    BoardEntry* find(const QString& name)
    {
        for (BoardEntry& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    QStringList answer(const QString& line)
    {
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.size() < 2 || f[0] != QLatin1String("KIVO"))
            return {};
        const QString& c = f[1];
        if (c == QLatin1String("HELLO"))
            return {QStringLiteral("KIVO|HELLO|1|") + device};
        if (c == QLatin1String("CAPS"))
            return {QStringLiteral("KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ")};
        if (c == QLatin1String("ENGALL")) {
            QStringList out;
            for (const BoardEntry& e : entries)
                out << QStringLiteral("KIVO|ENG|%1|%2|%3|%4|%5|%6")
                           .arg(e.name, e.type, e.access, e.value,
                                e.forced ? QStringLiteral("1") : QStringLiteral("0"),
                                e.forceable ? QStringLiteral("1") : QStringLiteral("0"));
            out << QStringLiteral("KIVO|ENDENG");
            return out;
        }
        if (c == QLatin1String("WRITE") || c == QLatin1String("FORCE")) {
            BoardEntry* e = f.size() > 2 ? find(f[2]) : nullptr;
            if (!e)
                return {QStringLiteral("KIVO|ERR|UNKNOWN_VAR")};
            e->value = f.mid(3).join(QLatin1Char('|'));
            if (c == QLatin1String("FORCE"))
                e->forced = true;
            return {QStringLiteral("KIVO|%1ACK|%2|%3|%4").arg(c, e->name, e->type, e->value)};
        }
        if (c == QLatin1String("UNFORCE")) {
            BoardEntry* e = f.size() > 2 ? find(f[2]) : nullptr;
            if (!e)
                return {QStringLiteral("KIVO|ERR|UNKNOWN_VAR")};
            e->forced = false;
            return {QStringLiteral("KIVO|UNFORCEACK|%1|%2|%3").arg(e->name, e->type, e->value)};
        }
        if (c == QLatin1String("GET")) {
            BoardEntry* e = f.size() > 2 ? find(f[2]) : nullptr;
            if (!e)
                return {QStringLiteral("KIVO|ERR|UNKNOWN_VAR")};
            return {QStringLiteral("KIVO|VAL|%1|%2|%3").arg(e->name, e->type, e->value)};
        }
        if (c == QLatin1String("UNFORCEALL")) {
            for (BoardEntry& e : entries)
                e.forced = false;
            return {QStringLiteral("KIVO|UNFORCEALLACK")};
        }
        if (c == QLatin1String("PROJINFO")) {
            if (!has_image || image.isEmpty())
                return {QStringLiteral("KIVO|ERR|NO_PROJECT_IMAGE")};
            return {QStringLiteral("KIVO|PROJINFO|1|%1|%2|%3")
                        .arg(image.size())
                        .arg(image_crc)
                        .arg(device)};
        }
        if (c == QLatin1String("PROJREAD")) {
            if (!has_image || image.isEmpty())
                return {QStringLiteral("KIVO|ERR|NO_PROJECT_IMAGE")};
            if (f.size() < 3)
                return {QStringLiteral("KIVO|ERR|PROJECT_RANGE")};
            const qint64 offset = f[2].toLongLong();
            qint64 n = f.size() > 3 ? f[3].toLongLong() : 40;
            if (n <= 0 || n > 40)
                n = 40;
            if (offset >= image.size())
                return {QStringLiteral("KIVO|ERR|PROJECT_RANGE")};
            return {QStringLiteral("KIVO|PROJDATA|%1|").arg(offset) +
                    QString::fromLatin1(image.mid(offset, n).toHex().toUpper())};
        }
        return {QStringLiteral("KIVO|ERR|UNKNOWN_COMMAND")};
    }

    int master_ = -1;
    int slave_ = -1;
    QString slave_path_;
    QSocketNotifier* notifier_ = nullptr;
    QSocketNotifier* write_notifier_ = nullptr;
    QByteArray rx_;
    QByteArray out_;
    QElapsedTimer clock_;
};
