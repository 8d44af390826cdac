// Online commands: talk to a board running the KIVO engineering bridge over its serial port.
// online (snapshot, watch, interactive session), write, force, unforce, unforce-all, recover.

#include "cli/command.h"
#include "core/model/project.h"
#include "core/online/online_link.h"
#include "core/online/tag_value_check.h"
#include "core/trend/trend_recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace kivo::cli {

namespace {

struct Options
{
    QString port;
    int baud = 115200;
    bool baud_given = false;
    int timeout_ms = 10000;
    bool verbose = false;
    bool json = false;
    bool interactive = false;
    bool reset = false;
    double watch_s = -1;
    QString project_path;
    // trend
    QString tags;
    int period_ms = 50;
    double seconds = -1;
    QString csv_path;
    // restart
    bool cold = false;
    bool warm = false;
    bool yes = false;
    QStringList positional;
};

// Options with a value take the next word; "--" ends the options.
bool parse_options(const QStringList& args, const QStringList& allowed, Options& o, QString& error)
{
    bool options_done = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (options_done || !a.startsWith(QLatin1String("--")) || a.size() == 2) {
            if (a == QLatin1String("--") && !options_done) {
                options_done = true;
                continue;
            }
            o.positional << a;
            continue;
        }
        if (!allowed.contains(a)) {
            error = QStringLiteral("unknown option '%1'").arg(a);
            return false;
        }
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--interactive")) {
            o.interactive = true;
        } else if (a == QLatin1String("--reset")) {
            o.reset = true;
        } else if (a == QLatin1String("--cold")) {
            o.cold = true;
        } else if (a == QLatin1String("--warm")) {
            o.warm = true;
        } else if (a == QLatin1String("--yes")) {
            o.yes = true;
        } else if (a == QLatin1String("--port")) {
            if (!value(o.port))
                return false;
        } else if (a == QLatin1String("--project")) {
            if (!value(o.project_path))
                return false;
        } else if (a == QLatin1String("--tags")) {
            if (!value(o.tags))
                return false;
        } else if (a == QLatin1String("--csv")) {
            if (!value(o.csv_path))
                return false;
        } else if (a == QLatin1String("--period")) {
            if (!value(v))
                return false;
            bool ok = false;
            o.period_ms = v.toInt(&ok);
            if (!ok || o.period_ms < 10 || o.period_ms > 60000) {
                error = QStringLiteral("--period needs whole milliseconds from 10 to 60000, not "
                                       "'%1'")
                            .arg(v);
                return false;
            }
        } else if (a == QLatin1String("--seconds")) {
            if (!value(v))
                return false;
            bool ok = false;
            o.seconds = v.toDouble(&ok);
            if (!ok || !(o.seconds > 0) || o.seconds > 86400.0) {
                error = QStringLiteral("--seconds needs a number of seconds above 0 and up to "
                                       "86400, not '%1'")
                            .arg(v);
                return false;
            }
        } else if (a == QLatin1String("--baud")) {
            if (!value(v))
                return false;
            bool ok = false;
            o.baud = v.toInt(&ok);
            o.baud_given = true;
            if (!ok || o.baud <= 0) {
                error = QStringLiteral("--baud needs a positive whole number, not '%1'").arg(v);
                return false;
            }
        } else if (a == QLatin1String("--timeout") || a == QLatin1String("--watch")) {
            if (!value(v))
                return false;
            bool ok = false;
            const double s = v.toDouble(&ok);
            if (!ok || s < 0 || s > 86400.0 * 365) {
                error = QStringLiteral("%1 needs a number of seconds, not '%2'").arg(a, v);
                return false;
            }
            if (a == QLatin1String("--timeout"))
                o.timeout_ms = static_cast<int>(s * 1000);
            else
                o.watch_s = s;
        }
    }
    if (o.port.trimmed().isEmpty()) {
        error = QStringLiteral("--port is required");
        return false;
    }
    return true;
}

// Runs the event loop until done() holds or ms pass; true when done() held.
bool wait_until(const std::function<bool()>& done, qint64 ms)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= ms)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return done();
}

QString yes_no(bool b)
{
    return b ? QStringLiteral("yes") : QStringLiteral("no");
}

// One open link with the waiting the one-shot commands share. A one-shot session asks for
// nothing beyond the catalog and its own request, and closes only once the board has ended
// every reply, so the next connection finds it idle.
class Session
{
public:
    Session(Io& io, const Options& o, const QString& command)
        : io_(io), o_(o), command_(command), baud_(o.baud)
    {
        deadline_.start();
        QObject::connect(&link_, &OnlineLink::catalogReceived, [this] {
            if (one_shot_)
                link_.set_automatic_requests(false);
        });
        QObject::connect(&link_, &OnlineLink::log, [this](const QString& line) {
            if (log_to_out_) {
                io_.out << terminal_safe(line) << Qt::endl;
            } else if (o_.verbose) {
                io_.err << terminal_safe(line) << Qt::endl;
            }
        });
        QObject::connect(&link_, &OnlineLink::onlineChanged, [this](bool online) {
            if (!online && opened_)
                lost_ = true;
        });
        // What the board reports once, unasked, is worth a line whatever the command.
        QObject::connect(&link_, &OnlineLink::boardInfo,
                         [this](const QString& kind, const QString& detail) {
                             if (kind == QLatin1String("RETAIN_RESET"))
                                 io_.err << QStringLiteral("note: the board started from the "
                                                           "initial retentive values (%1)")
                                                .arg(terminal_safe(detail))
                                         << Qt::endl;
                             else
                                 io_.err << QStringLiteral("note: the board reports %1 %2")
                                                .arg(terminal_safe(kind), terminal_safe(detail))
                                         << Qt::endl;
                         });
    }

    ~Session() { close(); }

    OnlineLink& link() { return link_; }
    bool lost() const { return lost_; }
    // --timeout bounds the whole command, however many waits it takes; a session that goes
    // on (watch, interactive) starts it again for each step it takes.
    qint64 left() const { return std::max<qint64>(0, o_.timeout_ms - deadline_.elapsed()); }
    void restart_deadline() { deadline_.restart(); }
    // "the link to P was lost", with the reason when the link ended itself.
    int lost_error()
    {
        const QString why = link_.link_error();
        return error(QStringLiteral("the link to %1 was lost").arg(o_.port) +
                     (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    }
    // Keeps refreshing the values (watch, interactive session) until close().
    void keep_refreshing()
    {
        one_shot_ = false;
        link_.set_automatic_requests(true);
    }

    // Stops asking, waits for the reply being read to end, then closes the port.
    void close()
    {
        if (!link_.is_open())
            return;
        link_.set_automatic_requests(false);
        wait_until([&] { return lost_ || !link_.reply_pending(); }, left());
        opened_ = false;
        link_.disconnect_serial();
    }
    void log_to_stdout(bool on) { log_to_out_ = on; }

    int error(const QString& message)
    {
        return fail(io_, command_ + QStringLiteral(": ") + message);
    }

    // Loads the optional project, opens the port and waits for the first complete ENGALL
    // reply. Returns 0 or the exit code of the failure (already reported).
    int open(bool need_catalog = true)
    {
        if (!o_.project_path.isEmpty()) {
            std::optional<Project> loaded = load_project(command_, o_.project_path, io_);
            if (!loaded)
                return 1;
            project_ = std::make_unique<Project>(std::move(*loaded));
            link_.set_project(project_.get());
            if (!o_.baud_given)
                baud_ = project_->hmi.baud;
        }
        QString why;
        // On purpose: the port is opened in any case, with or without a restart.
        if (o_.reset && !OnlineLink::restart_board(o_.port, &why))
            return error(QStringLiteral("cannot open %1: %2").arg(o_.port, why));
        switch (link_.connect_serial(o_.port, baud_, &why)) {
        case ConnectError::None:
            break;
        case ConnectError::EmptyPort:
            return error(QStringLiteral("--port is required"));
        case ConnectError::LinkDisabled:
            return error(QStringLiteral("the project has the KIVO HMI/Engineering link disabled"));
        case ConnectError::OpenFailed:
            return error(QStringLiteral("cannot open %1: %2").arg(o_.port, why));
        }
        opened_ = true;
        bool board_error = false;
        const auto conn = QObject::connect(
            &link_, &OnlineLink::boardError,
            [&board_error](BoardErrorKind, const QString&) { board_error = true; });
        const bool ready = wait_until(
            [&] {
                return lost_ || link_.firmware_catalog_ready() || (!need_catalog && board_error);
            },
            left());
        QObject::disconnect(conn);
        if (lost_)
            return lost_error();
        if (!ready && link_.heard_protocol())
            return error(slow_board());
        if (!ready)
            return error(QStringLiteral("no answer from the board on %1 within %2 s (is a sketch "
                                        "with the KIVO engineering link running there, at %3 "
                                        "baud?)")
                             .arg(o_.port)
                             .arg(o_.timeout_ms / 1000.0)
                             .arg(baud_));
        return need_catalog ? whole_catalog() : 0;
    }

    QString slow_board() const
    {
        return QStringLiteral("the board on %1 runs the KIVO link but answers slowly: no "
                              "complete tag catalog within %2 s (a sketch that waits long in its "
                              "loop holds the link up); try again or give a longer --timeout")
            .arg(o_.port)
            .arg(o_.timeout_ms / 1000.0);
    }

    // The first catalog may be the tail of a reply to an earlier connection's request: the
    // catalog is taken once two replies in a row list the same tags, never a partial one.
    int whole_catalog()
    {
        QStringList previous = link_.last_catalog();
        for (int round = 0; round < 3; ++round) {
            const int seen = link_.catalog_replies();
            link_.request_catalog();
            const bool got =
                wait_until([&] { return lost_ || link_.catalog_replies() > seen; }, left());
            if (lost_)
                return lost_error();
            if (!got)
                return error(slow_board());
            if (link_.last_catalog() == previous)
                return 0;
            previous = link_.last_catalog();
        }
        return error(QStringLiteral("the board on %1 sent tag catalogs that differ from one reply "
                                    "to the next (%2 tags in the last); nothing is reported as "
                                    "complete")
                         .arg(o_.port)
                         .arg(previous.size()));
    }

    // Why a command for one tag was not sent; empty when it was.
    QString refusal(CommandOutcome outcome, const QString& name) const
    {
        switch (outcome) {
        case CommandOutcome::Sent:
            return {};
        case CommandOutcome::EmptyArgument:
            return QStringLiteral("a tag name and a value are needed");
        case CommandOutcome::Offline:
            return QStringLiteral("not connected");
        case CommandOutcome::CatalogPending:
            return QStringLiteral("the firmware catalog has not arrived yet; try again");
        case CommandOutcome::NotInFirmware:
            return QStringLiteral("Proyecto ≠ firmware: the tag “%1” does not exist in the program "
                                  "loaded on the board; nothing sent (it would answer "
                                  "UNKNOWN_VAR). Compile (F7), upload (F8) and go online again.")
                .arg(name);
        case CommandOutcome::SendFailed:
            return QStringLiteral("the request could not be written to the port");
        }
        return {};
    }

    // Waits for the reply `word` about `name` (any name when empty) or an ERR line.
    // Prints the reply on stdout (unless the console lines go there already); 0 for the
    // reply, 1 for ERR, no answer or a lost link.
    int await_reply(const QString& word, const QString& name)
    {
        // A write or force is done only when its acknowledgement echoes what was sent; the
        // acknowledgement of a damaged one may carry another name.
        const bool echoed = word == QLatin1String("WRITEACK") || word == QLatin1String("FORCEACK");
        QStringList reply;
        std::optional<CommandEcho> echo;
        bool refused = false;
        auto conn = QObject::connect(&link_, &OnlineLink::lineReceived, [&](const QStringList& f) {
            if (!reply.isEmpty() || f.value(0) != QLatin1String("KIVO"))
                return;
            if (f.value(1) == QLatin1String("ERR") ||
                (f.value(1) == word && (echoed || name.isEmpty() || f.value(2) == name)))
                reply = f;
        });
        auto echo_conn =
            QObject::connect(&link_, &OnlineLink::commandEchoed, [&](const CommandEcho& e) {
                // A refusal is reported as its ERR line.
                if (e.result == CommandEcho::Result::Refused)
                    refused = true;
                else if (!echo && reply.isEmpty())
                    echo = e;
            });
        const bool got = wait_until(
            [&] { return lost_ || !reply.isEmpty() || (echo && !echo->confirmed()); }, left());
        QObject::disconnect(conn);
        QObject::disconnect(echo_conn);
        if (lost_)
            return lost_error();
        if (!got)
            return error(QStringLiteral("no %1 reply from the board within %2 s")
                             .arg(word)
                             .arg(o_.timeout_ms / 1000.0));
        if (!log_to_out_ && !reply.isEmpty())
            io_.out << terminal_safe(reply.join(QLatin1Char('|'))) << Qt::endl;
        if (echo && !echo->confirmed())
            return unconfirmed(*echo);
        if (reply.value(1) == QLatin1String("ERR")) {
            const QString code =
                reply.size() > 2 ? reply.mid(2).join(QLatin1Char('|')) : QStringLiteral("ERROR");
            QString text = board_error_text(code);
            // A name or command the board's own catalog vouches for: damaged on the way.
            if (refused && link_.firmware_tags().contains(name) &&
                (code.contains(QLatin1String("UNKNOWN_VAR")) ||
                 code.contains(QLatin1String("UNKNOWN_COMMAND"))))
                text = QStringLiteral("its own catalog lists %1, so the request was damaged on "
                                      "the serial line")
                           .arg(name);
            return error(QStringLiteral("the board answered ") + code +
                         (text.isEmpty() ? QString() : QStringLiteral(": ") + text));
        }
        return 0;
    }

    // A write or force the board did not confirm: the link reads the values again; the
    // message says what the board holds now for the names involved.
    int unconfirmed(const CommandEcho& echo)
    {
        const QString asked =
            QStringLiteral("%1 %2 %3").arg(echo.word.toLower(), echo.name, echo.value);
        QString what = echo.result == CommandEcho::Result::NoReply
                           ? QStringLiteral("no acknowledgement arrived")
                           : QStringLiteral("the board acknowledged ") + echo.echoed();
        const int seen = link_.catalog_replies();
        const bool reread =
            wait_until([&] { return lost_ || link_.catalog_replies() > seen; }, left());
        QStringList names{echo.name};
        if (echo.echoed_name != echo.name && link_.firmware_tags().contains(echo.echoed_name))
            names << echo.echoed_name;
        // Only names whose line arrived whole in the new reply: a value kept from before would
        // not be what the board holds now.
        QStringList now;
        if (reread && !lost_)
            for (const QString& n : names)
                if (link_.last_catalog().contains(n))
                    now << n + QStringLiteral(" = ") + link_.values().value(n);
        what += now.isEmpty()
                    ? QStringLiteral("; the board's values could not be read again")
                    : QStringLiteral("; on the board now: ") + now.join(QStringLiteral(", "));
        return error(
            QStringLiteral("%1 not confirmed (a damaged serial line?): %2").arg(asked, what));
    }

private:
    Io& io_;
    const Options& o_;
    QString command_;
    int baud_;
    OnlineLink link_;
    std::unique_ptr<Project> project_;
    bool opened_ = false;
    bool lost_ = false;
    bool log_to_out_ = false;
    bool one_shot_ = true;
    QElapsedTimer deadline_;
};

QJsonObject snapshot_json(OnlineLink& link)
{
    QJsonArray tags;
    for (const FirmwareEntry& e : link.firmware_entries()) {
        QJsonObject t;
        t.insert(QStringLiteral("name"), e.name);
        t.insert(QStringLiteral("type"), e.type);
        t.insert(QStringLiteral("access"), e.access);
        t.insert(QStringLiteral("value"), link.values().value(e.name));
        t.insert(QStringLiteral("forced"), link.forces().value(e.name, false));
        t.insert(QStringLiteral("forceable"), link.forceable().value(e.name, false));
        tags.append(t);
    }
    QStringList caps(link.capabilities().begin(), link.capabilities().end());
    caps.sort();
    QJsonObject o;
    o.insert(QStringLiteral("port"), link.port_name());
    o.insert(QStringLiteral("baud"), link.baud());
    o.insert(QStringLiteral("device"), link.device_name());
    o.insert(QStringLiteral("capabilities"), QJsonArray::fromStringList(caps));
    if (link.project())
        o.insert(QStringLiteral("firmware_state"), link.firmware_state().text);
    o.insert(QStringLiteral("tags"), tags);
    return o;
}

void print_table(QTextStream& out, OnlineLink& link)
{
    out << "PLC ONLINE " << terminal_safe(link.port_name()) << " @ " << link.baud();
    if (!link.device_name().isEmpty())
        out << " - " << terminal_safe(link.device_name());
    out << "\n";
    if (link.project())
        out << terminal_safe(link.firmware_state().text) << "\n";
    const QStringList head{"NAME", "TYPE", "ACCESS", "VALUE", "FORCED", "FORCEABLE"};
    std::vector<QStringList> rows;
    for (const FirmwareEntry& e : link.firmware_entries())
        rows.push_back({terminal_safe(e.name), terminal_safe(e.type), terminal_safe(e.access),
                        terminal_safe(link.values().value(e.name)),
                        yes_no(link.forces().value(e.name, false)),
                        yes_no(link.forceable().value(e.name, false))});
    std::vector<qsizetype> width;
    for (const QString& h : head)
        width.push_back(h.size());
    for (const QStringList& r : rows)
        for (int i = 0; i < r.size(); ++i)
            width[static_cast<size_t>(i)] = std::max(width[static_cast<size_t>(i)], r[i].size());
    auto line = [&](const QStringList& r) {
        QString text;
        for (int i = 0; i < r.size(); ++i)
            text += i + 1 < r.size() ? r[i].leftJustified(width[static_cast<size_t>(i)] + 2) : r[i];
        out << text << "\n";
    };
    line(head);
    for (const QStringList& r : rows)
        line(r);
    out.flush();
}

// Prints "NAME = VALUE" (with " FORZADO") whenever a name's value or force state changes.
class ChangePrinter
{
public:
    ChangePrinter(OnlineLink& link, QTextStream& out, bool stamped) : out_(out), stamped_(stamped)
    {
        for (auto it = link.values().begin(); it != link.values().end(); ++it)
            last_[it.key()] = {it.value(), link.forces().value(it.key(), false)};
        clock_.start();
        conn_ = QObject::connect(&link, &OnlineLink::tagReported,
                                 [this](const TagReport& r) { report(r); });
    }
    ~ChangePrinter() { QObject::disconnect(conn_); }

private:
    void report(const TagReport& r)
    {
        const std::pair<QString, bool> now{r.value, r.forced};
        auto it = last_.find(r.name);
        if (it != last_.end() && it.value() == now)
            return;
        last_[r.name] = now;
        if (stamped_)
            out_ << QStringLiteral("+%1s ").arg(clock_.elapsed() / 1000.0, 0, 'f', 3);
        out_ << terminal_safe(r.name) << " = " << terminal_safe(r.value)
             << (r.forced ? " FORZADO" : "") << Qt::endl;
    }

    QTextStream& out_;
    bool stamped_;
    QElapsedTimer clock_;
    QMap<QString, std::pair<QString, bool>> last_;
    QMetaObject::Connection conn_;
};

// The value checked against the type the board stores the tag under, made the text to send;
// false with the reason when it does not fit. A name neither the board nor the project knows
// is left to the link's guard.
bool checked_value(const OnlineLink& link, const QString& name, QString* value, QString* why)
{
    const QString type = tag_type_on_link(link, name);
    if (type.isEmpty())
        return true;
    const TagValueCheck c = check_tag_value(name, type, *value);
    if (!c.ok) {
        *why = c.message + QStringLiteral(" Nada enviado.");
        return false;
    }
    *value = c.value;
    return true;
}

// Reads the image back and writes it as a project file; 0 on success. Progress on stderr.
int recover_to(Session& s, Io& io, const QString& out_path, int idle_timeout_ms)
{
    OnlineLink& link = s.link();
    QByteArray data;
    QString name;
    QString failure;
    bool done = false;
    auto c1 = QObject::connect(&link, &OnlineLink::projectArchiveReceived,
                               [&](const QByteArray& d, const QString& n) {
                                   data = d;
                                   name = n;
                                   done = true;
                               });
    auto c2 = QObject::connect(&link, &OnlineLink::projectArchiveFailed, [&](const QString& m) {
        failure = m;
        done = true;
    });
    int last_tenth = -1;
    auto c3 = QObject::connect(&link, &OnlineLink::projectProgress, [&](const ReadbackProgress& p) {
        if (p.phase != ReadbackProgress::Phase::Transferring || p.size <= 0)
            return;
        const int tenth = static_cast<int>(p.received * 10 / p.size);
        if (tenth == last_tenth)
            return;
        last_tenth = tenth;
        io.err << QStringLiteral("recover: %1/%2 bytes").arg(p.received).arg(p.size) << Qt::endl;
    });
    auto cleanup = [&] {
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        QObject::disconnect(c3);
    };

    io.err << "recover: solicitando imagen del proyecto..." << Qt::endl;
    if (!link.request_project_archive()) {
        cleanup();
        return s.error(QStringLiteral("not connected"));
    }
    qint64 reported_idle_s = 0;
    wait_until(
        [&] {
            if (done || s.lost())
                return true;
            const ReadbackProgress p = link.readback_progress();
            const qint64 idle_s = p.ms_since_reply / 1000;
            if (idle_s >= 2 && idle_s > reported_idle_s) {
                reported_idle_s = idle_s;
                io.err << QStringLiteral("recover: no answer from the board for %1 s (%2/%3 "
                                         "bytes)")
                              .arg(idle_s)
                              .arg(p.received)
                              .arg(p.size)
                       << Qt::endl;
            } else if (idle_s < 2) {
                reported_idle_s = 0;
            }
            return p.ms_since_reply >= idle_timeout_ms || s.left() == 0;
        },
        std::numeric_limits<qint64>::max());
    cleanup();
    if (s.lost())
        return s.error(QStringLiteral("the link to the board was lost during the transfer"));
    if (!done) {
        // Ended by the idle time or by the command's deadline, whichever came first.
        const ReadbackProgress p = link.readback_progress();
        link.disconnect_serial(); // drops the pending transfer
        if (p.ms_since_reply >= 1000)
            return s.error(QStringLiteral("the board stopped answering (%1/%2 bytes after %3 s "
                                          "without an answer); nothing written")
                               .arg(p.received)
                               .arg(p.size)
                               .arg(std::min<qint64>(p.ms_since_reply, idle_timeout_ms) / 1000.0));
        return s.error(QStringLiteral("no complete project within %1 s (%2/%3 bytes); nothing "
                                      "written")
                           .arg(idle_timeout_ms / 1000.0)
                           .arg(p.received)
                           .arg(p.size));
    }
    if (!failure.isEmpty())
        return s.error(failure);

    Project project;
    QString why;
    if (!ProjectReadback::build_project(data, &project, &why))
        return s.error(QStringLiteral("La imagen llegó, pero no es un proyecto válido: ") +
                       why.simplified());
    try {
        project.save(out_path); // atomic: a temporary file beside it, then a rename
    } catch (const ProjectFileError& e) {
        return s.error(QStringLiteral("%1: %2").arg(out_path, e.message().simplified()));
    }
    io.err << QStringLiteral("recover: proyecto \"%1\" (%2 bytes) guardado en %3")
                  .arg(name)
                  .arg(data.size())
                  .arg(out_path)
           << Qt::endl;
    return 0;
}

const QStringList LINK_OPTIONS{"--port",    "--baud",    "--timeout",
                               "--verbose", "--project", "--reset"};

// Parses the arguments of `command`: the allowed options and `words` further words, the first
// not empty (`what` names them in the error). 0, or the code of the usage error reported.
int parse_command(const QStringList& args, const QStringList& allowed, const QString& command,
                  const QString& usage, int words, const QString& what, Io& io, Options& o)
{
    QString error;
    if (parse_options(args, allowed, o, error)) {
        if (words == 0 && !o.positional.isEmpty())
            error = QStringLiteral("unexpected argument '%1'").arg(o.positional.first());
        else if (words > 0 && (o.positional.size() != words || o.positional.first().isEmpty()))
            error = what;
        else
            return 0;
    }
    return fail(io, QStringLiteral("%1: %2 (usage: kivoplc %3)").arg(command, error, usage));
}

// The interactive session: one command per line from stdin, replies and changes on stdout.
int run_interactive(Session& s, Io& io, const Options& o)
{
    OnlineLink& link = s.link();
    s.log_to_stdout(true);
    print_table(io.out, link);
    ChangePrinter changes(link, io.out, false);

    QStringList queue;
    QByteArray pending;
    bool eof = false;
    QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdin_notifier, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            eof = true;
            stdin_notifier.setEnabled(false);
        } else {
            pending.append(buf, n);
        }
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            queue << QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
        }
        if (eof && !pending.trimmed().isEmpty()) {
            queue << QString::fromUtf8(pending).trimmed();
            pending.clear();
        }
    });

    int code = 0;
    for (;;) {
        wait_until([&] { return s.lost() || !queue.isEmpty() || eof; },
                   std::numeric_limits<qint64>::max());
        if (s.lost())
            return s.lost_error();
        if (queue.isEmpty() && eof)
            break;
        const QString line = queue.takeFirst();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        s.restart_deadline();
        const QString verb = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        const QString rest = line.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
        const QString name = rest.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        const QString value = rest.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
        int result = 0;
        auto guarded = [&](CommandOutcome outcome, const QString& word) {
            const QString why = s.refusal(outcome, name);
            if (!why.isEmpty())
                return s.error(why);
            return s.await_reply(word, word == QLatin1String("UNFORCEALLACK") ? QString() : name);
        };
        if (verb == QLatin1String("quit") || verb == QLatin1String("exit")) {
            break;
        } else if (verb == QLatin1String("list")) {
            print_table(io.out, link);
        } else if (verb == QLatin1String("get") && !name.isEmpty()) {
            CommandOutcome outcome = CommandOutcome::NotInFirmware;
            if (link.ensure_firmware_tag(name) != TagGuard::NotInFirmware)
                outcome = link.send(QStringLiteral("KIVO|GET|") + name)
                              ? CommandOutcome::Sent
                              : CommandOutcome::SendFailed;
            result = guarded(outcome, QStringLiteral("VAL"));
        } else if (verb == QLatin1String("write") && !value.isEmpty()) {
            QString v = value, why;
            result = checked_value(link, name, &v, &why)
                         ? guarded(link.write_tag(name, v), QStringLiteral("WRITEACK"))
                         : s.error(why);
        } else if (verb == QLatin1String("force") && !value.isEmpty()) {
            QString v = value, why;
            result = checked_value(link, name, &v, &why)
                         ? guarded(link.force_tag(name, v), QStringLiteral("FORCEACK"))
                         : s.error(why);
        } else if (verb == QLatin1String("unforce") && !name.isEmpty()) {
            result = guarded(link.unforce_tag(name), QStringLiteral("UNFORCEACK"));
        } else if (verb == QLatin1String("unforce-all")) {
            result = guarded(link.unforce_all(), QStringLiteral("UNFORCEALLACK"));
        } else if (verb == QLatin1String("recover") && !rest.isEmpty()) {
            result = recover_to(s, io, rest, o.timeout_ms);
            if (!link.is_open())
                return result ? result : 1;
        } else {
            result = s.error(QStringLiteral("unknown command '%1' (get NAME, list, write NAME "
                                            "VALUE, force NAME VALUE, unforce NAME, unforce-all, "
                                            "recover FILE, quit)")
                                 .arg(line));
        }
        // A session goes on after a refused command; the exit code remembers it.
        code = code ? code : result;
    }
    return code;
}

int run_online(const QStringList& args, Io& io)
{
    const QString usage =
        QStringLiteral("online --port P [--baud B] [--reset] [--json] [--watch SECONDS] "
                       "[--interactive]");
    Options o;
    if (const int code =
            parse_command(args, LINK_OPTIONS + QStringList{"--json", "--watch", "--interactive"},
                          QStringLiteral("online"), usage, 0, QString(), io, o))
        return code;
    Session s(io, o, QStringLiteral("online"));
    if (o.interactive || o.watch_s >= 0)
        s.keep_refreshing();
    if (const int code = s.open())
        return code;
    if (o.interactive)
        return run_interactive(s, io, o);

    OnlineLink& link = s.link();
    if (o.json)
        io.out << QJsonDocument(snapshot_json(link)).toJson(QJsonDocument::Compact) << Qt::endl;
    else
        print_table(io.out, link);
    if (o.watch_s < 0)
        return 0;

    std::unique_ptr<ChangePrinter> changes;
    QMetaObject::Connection per_reply;
    if (o.json)
        per_reply = QObject::connect(&link, &OnlineLink::catalogReceived, [&] {
            io.out << QJsonDocument(snapshot_json(link)).toJson(QJsonDocument::Compact) << Qt::endl;
        });
    else
        changes = std::make_unique<ChangePrinter>(link, io.out, true);
    wait_until([&] { return s.lost(); }, static_cast<qint64>(o.watch_s * 1000));
    QObject::disconnect(per_reply);
    if (s.lost())
        return s.lost_error();
    s.restart_deadline(); // for the closing wait
    return 0;
}

int run_tag_command(const QStringList& args, Io& io, const QString& command)
{
    const bool needs_value = command == QLatin1String("write") || command == QLatin1String("force");
    const QString usage = command + QStringLiteral(" --port P [--baud B] [--reset] TAG") +
                          (needs_value ? QStringLiteral(" VALUE") : QString());
    Options o;
    if (const int code = parse_command(args, LINK_OPTIONS, command, usage, needs_value ? 2 : 1,
                                       needs_value ? QStringLiteral("expected a tag and a value")
                                                   : QStringLiteral("expected a tag"),
                                       io, o))
        return code;
    const QString name = o.positional[0];
    const QString given = needs_value ? o.positional[1] : QString();
    QString why;
    Session s(io, o, command);
    if (const int code = s.open())
        return code;
    OnlineLink& link = s.link();
    QString value = given;
    if (needs_value && !checked_value(link, name, &value, &why))
        return s.error(why);
    CommandOutcome outcome;
    QString word;
    if (command == QLatin1String("write")) {
        outcome = link.write_tag(name, value);
        word = QStringLiteral("WRITEACK");
    } else if (command == QLatin1String("force")) {
        outcome = link.force_tag(name, value);
        word = QStringLiteral("FORCEACK");
    } else {
        outcome = link.unforce_tag(name);
        word = QStringLiteral("UNFORCEACK");
    }
    why = s.refusal(outcome, name);
    if (!why.isEmpty())
        return s.error(why);
    return s.await_reply(word, name);
}

int run_unforce_all(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("unforce-all --port P [--baud B] [--reset]");
    Options o;
    if (const int code = parse_command(args, LINK_OPTIONS, QStringLiteral("unforce-all"), usage, 0,
                                       QString(), io, o))
        return code;
    Session s(io, o, QStringLiteral("unforce-all"));
    if (const int code = s.open())
        return code;
    const QString why = s.refusal(s.link().unforce_all(), QString());
    if (!why.isEmpty())
        return s.error(why);
    return s.await_reply(QStringLiteral("UNFORCEALLACK"), QString());
}

// Restarts the program on the board. A restart stops the machine's program for a moment and
// a cold one loses the retentive values, so it is confirmed first: at the terminal, or by
// --yes when no one can answer.
int run_restart(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("restart --port P (--cold | --warm) [--yes] [--baud B]");
    Options o;
    if (const int code = parse_command(args, LINK_OPTIONS + QStringList{"--cold", "--warm", "--yes"},
                                       QStringLiteral("restart"), usage, 0, QString(), io, o))
        return code;
    if (o.cold == o.warm)
        return fail(io, QStringLiteral("restart: give exactly one of --cold and --warm "
                                       "(usage: kivoplc %1)")
                            .arg(usage));
    if (!o.yes) {
        if (!isatty(STDIN_FILENO))
            return fail(io, QStringLiteral("restart: not confirmed; add --yes to restart without "
                                           "asking"));
        io.out << (o.cold ? QStringLiteral("Cold restart of the program on %1: the retentive "
                                           "values are cleared. Continue? [y/N] ")
                          : QStringLiteral("Warm restart of the program on %1: the retentive "
                                           "values are kept. Continue? [y/N] "))
                      .arg(o.port)
               << Qt::flush;
        QTextStream in(stdin);
        const QString answer = in.readLine().trimmed().toLower();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes") &&
            answer != QLatin1String("s") && answer != QLatin1String("si") &&
            answer != QLatin1String("sí"))
            return fail(io, QStringLiteral("restart: cancelled"));
    }
    Session s(io, o, QStringLiteral("restart"));
    if (const int code = s.open())
        return code;
    OnlineLink& link = s.link();
    const CommandOutcome outcome = link.restart_program(o.cold);
    if (outcome == CommandOutcome::NotInFirmware)
        return s.error(QStringLiteral("the firmware on the board has no restart command; upload "
                                      "the project again with this version"));
    const QString why = s.refusal(outcome, QString());
    if (!why.isEmpty())
        return s.error(why);
    if (const int code = s.await_reply(QStringLiteral("RESTARTACK"), QString()))
        return code;
    // Done once the restarted program answers again.
    bool back = false;
    const auto conn = QObject::connect(&link, &OnlineLink::catalogReceived, [&] { back = true; });
    const bool ok = wait_until([&] { return back || s.lost(); }, s.left());
    QObject::disconnect(conn);
    if (s.lost())
        return s.lost_error();
    if (!ok)
        return s.error(QStringLiteral("the board did not answer again within %1 s of the restart")
                           .arg(o.timeout_ms / 1000.0));
    io.out << (o.cold ? QStringLiteral("restarted (cold): the program started from its initial "
                                       "values")
                      : QStringLiteral("restarted (warm): the retentive values were kept"))
           << Qt::endl;
    return 0;
}

int run_recover(const QStringList& args, Io& io)
{
    const QString usage =
        QStringLiteral("recover --port P [--baud B] [--reset] [--timeout S] OUT.kivoplc");
    Options o;
    if (const int code = parse_command(args, LINK_OPTIONS, QStringLiteral("recover"), usage, 1,
                                       QStringLiteral("expected one output file"), io, o))
        return code;
    Session s(io, o, QStringLiteral("recover"));
    // A firmware from before the engineering list answers ENGALL with an error; the
    // read-back request then says what that firmware lacks.
    if (const int code = s.open(false))
        return code;
    return recover_to(s, io, o.positional.first(), o.timeout_ms);
}

// Set by SIGINT or SIGTERM: a trend recording ends early and still writes what it holds.
volatile std::sig_atomic_t trend_stop = 0;

void stop_trend(int)
{
    trend_stop = 1;
}

// Records the pens' values for --seconds into the CSV the trend panel exports. The values are
// those of the board's ENGALL replies, stamped on arrival; the replies are asked for every
// --period ms, or as often as the link's refresh allows when that is longer.
int run_trend(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("trend --port P --tags A,B [--period MS] --seconds N "
                                         "--csv OUT.csv [--baud B] [--reset]");
    Options o;
    if (const int code = parse_command(
            args, LINK_OPTIONS + QStringList{"--tags", "--period", "--seconds", "--csv"},
            QStringLiteral("trend"), usage, 0, QString(), io, o))
        return code;
    auto usage_error = [&](const QString& what) {
        return fail(io, QStringLiteral("trend: %1 (usage: kivoplc %2)").arg(what, usage));
    };
    QStringList tags;
    for (const QString& t : o.tags.split(QLatin1Char(','))) {
        const QString name = t.trimmed();
        if (name.isEmpty())
            return usage_error(QStringLiteral("--tags needs tag names separated by commas"));
        if (tags.contains(name))
            return usage_error(QStringLiteral("tag '%1' is given twice").arg(name));
        tags << name;
    }
    if (tags.size() > TrendRecorder::MAX_PENS)
        return usage_error(
            QStringLiteral("at most %1 tags can be recorded").arg(TrendRecorder::MAX_PENS));
    if (o.seconds < 0)
        return usage_error(QStringLiteral("--seconds is required"));
    if (o.csv_path.isEmpty())
        return usage_error(QStringLiteral("--csv is required"));

    // Opened now, so an unwritable place fails before the recording rather than after it.
    QSaveFile csv(o.csv_path);
    if (!csv.open(QIODevice::WriteOnly))
        return fail(io, QStringLiteral("trend: %1: %2").arg(o.csv_path, csv.errorString()));

    Session s(io, o, QStringLiteral("trend"));
    if (const int code = s.open())
        return code;
    OnlineLink& link = s.link();
    // A board that samples itself stamps every sample with its own clock; otherwise the
    // link's refresh is recorded as it arrives.
    bool board_clock = false;
    if (link.subscription_available() && link.subscribe(tags, o.period_ms)) {
        wait_until([&] { return link.subscription_confirmed() || !link.subscribed() || s.lost(); },
                   3000);
        board_clock = link.subscription_confirmed();
        if (!board_clock) {
            link.unsubscribe();
            io.err << QStringLiteral("trend: the board did not take the subscription; "
                                     "recording the link's refresh instead")
                   << Qt::endl;
        }
    }
    const int period = board_clock ? o.period_ms : std::max(o.period_ms, link.refresh_interval());
    // Room for every reply of the whole recording: nothing is dropped from the front.
    const double replies = o.seconds * 1000.0 / period;
    TrendRecorder recorder(static_cast<int>(std::min(replies * 1.5 + 64.0, 4.0e6)));
    for (const QString& name : tags) {
        if (!link.firmware_tags().contains(name))
            return s.error(QStringLiteral("Proyecto ≠ firmware: the tag “%1” does not exist in "
                                          "the program loaded on the board")
                               .arg(name));
        TrendPen pen;
        pen.tag = name;
        for (const FirmwareEntry& e : link.firmware_entries())
            if (e.name == name)
                pen.digital = e.type.compare(QLatin1String("BOOL"), Qt::CaseInsensitive) == 0;
        recorder.add_pen(pen);
    }
    if (board_clock)
        io.err << QStringLiteral("trend: recording %1 for %2 s: samples taken and stamped by the "
                                 "board's clock every %3 ms")
                      .arg(tags.join(QStringLiteral(", ")))
                      .arg(o.seconds)
                      .arg(period)
               << Qt::endl;
    else
        io.err
            << QStringLiteral("trend: recording %1 for %2 s: ENGALL replies stamped on "
                              "arrival, every %3 ms%4")
                   .arg(tags.join(QStringLiteral(", ")))
                   .arg(o.seconds)
                   .arg(period)
                   .arg(period > o.period_ms
                            ? QStringLiteral(" (the link's refresh; %1 ms asked)").arg(o.period_ms)
                            : QString())
            << Qt::endl;

    QElapsedTimer clock;
    clock.start();
    QMetaObject::Connection per_reply;
    QTimer ask;
    if (board_clock) {
        per_reply = QObject::connect(&link, &OnlineLink::boardSamples,
                                     [&](const std::vector<TrendBoardSample>& samples) {
                                         recorder.add_board_samples(clock.elapsed(), samples);
                                     });
    } else {
        recorder.add_arrival_values(link.value_map(), 0);
        per_reply = QObject::connect(&link, &OnlineLink::catalogReceived, [&] {
            recorder.add_arrival_values(link.value_map(), clock.elapsed());
        });
        ask.setInterval(period);
        // A request while a reply is outstanding is not sent: polls never overlap.
        QObject::connect(&ask, &QTimer::timeout, [&link] { link.request_catalog(); });
        ask.start();
    }
    trend_stop = 0;
    const auto old_int = std::signal(SIGINT, stop_trend);
    const auto old_term = std::signal(SIGTERM, stop_trend);
    wait_until([&] { return s.lost() || trend_stop != 0; },
               static_cast<qint64>(std::llround(o.seconds * 1000.0)));
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    ask.stop();
    QObject::disconnect(per_reply);
    const qint64 recorded_ms = clock.elapsed();
    if (board_clock) {
        const qint64 missed = link.samples_missed();
        link.unsubscribe();
        if (missed > 0)
            io.err << QStringLiteral("trend: %1 of the board's sample times could not be sent "
                                     "(the line was busy)")
                          .arg(missed)
                   << Qt::endl;
    }
    if (s.lost()) {
        OnlineValueMap down;
        recorder.add_arrival_values(down, recorded_ms);
    }

    const QByteArray text = recorder.to_csv();
    if (csv.write(text) != text.size() || !csv.commit())
        return fail(io, QStringLiteral("trend: %1: %2").arg(o.csv_path, csv.errorString()));
    const int rows = static_cast<int>(text.count('\n')) - 1;
    if (s.lost())
        return s.error(QStringLiteral("the link to %1 was lost after %2 s; the %3 rows recorded "
                                      "until then are in %4")
                           .arg(o.port)
                           .arg(recorded_ms / 1000.0, 0, 'f', 1)
                           .arg(rows)
                           .arg(o.csv_path));
    io.out << QStringLiteral("trend: %1 rows over %2 s written to %3%4")
                  .arg(rows)
                  .arg(recorded_ms / 1000.0, 0, 'f', 1)
                  .arg(o.csv_path, trend_stop != 0 ? QStringLiteral(" (ended early)") : QString())
           << Qt::endl;
    return 0;
}

const Registrar online_command(
    {QStringLiteral("online"), QStringLiteral("online --port P [--baud B] [--json] [--watch S]"),
     QStringLiteral("show every tag of a board; --interactive: a session"), &run_online, 60});
const Registrar write_command({QStringLiteral("write"), QStringLiteral("write --port P TAG VALUE"),
                               QStringLiteral("write a tag once on the board"),
                               [](const QStringList& a, Io& io) {
                                   return run_tag_command(a, io, QStringLiteral("write"));
                               },
                               61});
const Registrar force_command({QStringLiteral("force"), QStringLiteral("force --port P TAG VALUE"),
                               QStringLiteral("force a tag to a value on every scan"),
                               [](const QStringList& a, Io& io) {
                                   return run_tag_command(a, io, QStringLiteral("force"));
                               },
                               62});
const Registrar unforce_command({QStringLiteral("unforce"), QStringLiteral("unforce --port P TAG"),
                                 QStringLiteral("end the force of a tag, restoring its value"),
                                 [](const QStringList& a, Io& io) {
                                     return run_tag_command(a, io, QStringLiteral("unforce"));
                                 },
                                 63});
const Registrar
    unforce_all_command({QStringLiteral("unforce-all"), QStringLiteral("unforce-all --port P"),
                         QStringLiteral("end every force on the board"), &run_unforce_all, 64});
const Registrar recover_command({QStringLiteral("recover"),
                                 QStringLiteral("recover --port P OUT.kivoplc"),
                                 QStringLiteral("read the project embedded in a board back"),
                                 &run_recover, 65});
const Registrar restart_command({QStringLiteral("restart"),
                                 QStringLiteral("restart --port P --cold|--warm [--yes]"),
                                 QStringLiteral("restart the program on the board (cold: clear "
                                                "the retentive values)"),
                                 &run_restart, 67});
const Registrar trend_command({QStringLiteral("trend"),
                               QStringLiteral("trend --port P --tags A,B [--period MS] "
                                              "--seconds N --csv OUT.csv"),
                               QStringLiteral("record tags' values over time as CSV"), &run_trend,
                               66});

} // namespace

} // namespace kivo::cli
