#include "core/toolchain/virtual_board_link.h"

#include "core/toolchain/virtual_boards.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace kivo {

const VirtualBoardPin* VirtualBoardReport::pin(int number) const
{
    for (const VirtualBoardPin& p : pins)
        if (p.pin == number)
            return &p;
    return nullptr;
}

std::optional<VirtualBoardReport> parse_virtual_board_report(const QString& pins,
                                                             const QString& info)
{
    const QJsonDocument doc = QJsonDocument::fromJson(pins.toUtf8());
    if (!doc.isObject() || !doc.object().value(QStringLiteral("pins")).isArray())
        return std::nullopt;
    const QJsonObject o = doc.object();
    VirtualBoardReport r;
    r.reachable = true;
    for (const QJsonValue& v : o.value(QStringLiteral("pins")).toArray()) {
        const QJsonObject p = v.toObject();
        VirtualBoardPin pin;
        pin.pin = p.value(QStringLiteral("pin")).toInt(-1);
        pin.name = p.value(QStringLiteral("name")).toString();
        pin.mode = p.value(QStringLiteral("mode")).toString();
        pin.level = p.value(QStringLiteral("level")).toInt();
        pin.drive = p.value(QStringLiteral("drive")).toString();
        pin.duty = p.value(QStringLiteral("duty")).toInt(-1);
        r.pins.push_back(pin);
    }
    for (const QJsonValue& v : o.value(QStringLiteral("analog")).toArray())
        r.analog.push_back(v.toInt());
    r.uptime_ms = o.value(QStringLiteral("uptime_ms")).toDouble();
    const QJsonObject i = QJsonDocument::fromJson(info.toUtf8()).object();
    r.starts = i.value(QStringLiteral("starts")).toInt();
    r.running = i.value(QStringLiteral("running")).toBool();
    r.firmware = i.value(QStringLiteral("firmware")).toString();
    return r;
}

VirtualBoardLink::VirtualBoardLink(QString control_socket, QObject* parent)
    : QThread(parent), control_(std::move(control_socket))
{
    qRegisterMetaType<kivo::VirtualBoardReport>();
}

VirtualBoardLink::~VirtualBoardLink()
{
    finish();
    wait();
}

void VirtualBoardLink::send(const QString& command)
{
    {
        const std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    wake_.notify_one();
}

void VirtualBoardLink::finish()
{
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
}

void VirtualBoardLink::run()
{
    using clock = std::chrono::steady_clock;
    auto next_read = clock::now();
    for (;;) {
        std::deque<QString> commands;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, next_read, [this] { return finishing_ || !commands_.empty(); });
            if (finishing_)
                return;
            commands.swap(commands_);
        }
        for (const QString& c : commands) {
            const auto reply = send_virtual_board_command(control_, c, 2000);
            if (!reply || reply->startsWith(QLatin1String("error")))
                Q_EMIT commandFailed(c, reply.value_or(QString()));
        }
        // A command shows in the next report at once, not a poll later.
        if (!commands.empty() || clock::now() >= next_read) {
            next_read = clock::now() + std::chrono::milliseconds(POLL_MS);
            const auto pins = send_virtual_board_command(control_, QStringLiteral("pins"), 2000);
            const auto info =
                pins ? send_virtual_board_command(control_, QStringLiteral("info"), 2000)
                     : std::nullopt;
            auto report = pins && info ? parse_virtual_board_report(*pins, *info) : std::nullopt;
            Q_EMIT reportRead(report.value_or(VirtualBoardReport{}));
        }
    }
}

} // namespace kivo
