#include "core/online/online_link.h"

#include "core/online/compact_subscription.h"

#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <exception>
#include <utility>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace kivo {

namespace {

const QString STYLE_UNVERIFIED = QStringLiteral("color:#687781; font-weight:600;");
const QString STYLE_READING = QStringLiteral("color:#6c6a40; font-weight:600;");
const QString STYLE_OUTDATED =
    QStringLiteral("color:#9a5a00; font-weight:700; background:#fff1cf; padding:4px; "
                   "border:1px solid #d2aa52;");
const QString STYLE_SYNCHRONIZED = QStringLiteral("color:#17683b; font-weight:700;");

} // namespace

FirmwareState FirmwareState::evaluate(bool port_open, bool catalog_ready,
                                      const QStringList& project_tags,
                                      const QSet<QString>& firmware_tags)
{
    FirmwareState s;
    if (!port_open) {
        s.kind = Kind::Unverified;
        s.text = QStringLiteral("Firmware no verificado");
        s.style = STYLE_UNVERIFIED;
        return s;
    }
    if (!catalog_ready) {
        s.kind = Kind::ReadingCatalog;
        s.text = QStringLiteral("Leyendo catálogo del firmware…");
        s.style = STYLE_READING;
        return s;
    }
    const QSet<QString> project(project_tags.begin(), project_tags.end());
    for (const QString& name : project)
        if (!firmware_tags.contains(name))
            s.missing.append(name);
    std::sort(s.missing.begin(), s.missing.end());
    if (!s.missing.isEmpty()) {
        QString list = QStringList(s.missing.mid(0, 5)).join(QStringLiteral(", "));
        if (s.missing.size() > 5)
            list += QStringLiteral("…");
        s.kind = Kind::Outdated;
        s.text = QStringLiteral("⚠ Firmware desactualizado: faltan %1 tag(s): %2. Compila F7 y "
                                "carga F8.")
                     .arg(s.missing.size())
                     .arg(list);
        s.style = STYLE_OUTDATED;
        return s;
    }
    for (const QString& name : firmware_tags)
        if (!project.contains(name) && !name.startsWith(QLatin1Char('@')))
            ++s.extra;
    s.kind = Kind::Synchronized;
    s.text = QStringLiteral("✓ Proyecto y firmware sincronizados por catálogo de tags");
    if (s.extra > 0)
        s.text += QStringLiteral(" · %1 tag(s) extra en firmware").arg(s.extra);
    s.style = STYLE_SYNCHRONIZED;
    return s;
}

OnlineLink::OnlineLink(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<kivo::OnlineValueMap>();
    qRegisterMetaType<kivo::ReadbackProgress>();
    qRegisterMetaType<kivo::TagReport>();
    qRegisterMetaType<kivo::BoardErrorKind>();
    qRegisterMetaType<kivo::CommandEcho>();

    poll_timer_.setInterval(POLL_MS);
    refresh_timer_.setInterval(MIN_REFRESH_MS);
    caps_timer_.setSingleShot(true);
    caps_timer_.setInterval(CAPS_DELAY_MS);
    engall_timer_.setSingleShot(true);
    engall_timer_.setInterval(ENGALL_DELAY_MS);
    chunk_timer_.setSingleShot(true);
    chunk_timer_.setInterval(ProjectReadback::PACE_MS);
    hello_timer_.setInterval(HELLO_RETRY_MS);
    link_clock_.start();

    connect(&poll_timer_, &QTimer::timeout, this, &OnlineLink::poll_serial);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] { request_engall(true); });
    connect(&caps_timer_, &QTimer::timeout, this, [this] {
        if (synced_)
            send(QStringLiteral("KIVO|CAPS"), true);
        else
            caps_deferred_ = true;
    });
    connect(&engall_timer_, &QTimer::timeout, this, [this] {
        // The handshake's catalog waits for the CAPS answer (asked again while it is
        // missing), so that a board with frames gives it as frames.
        if (synced_ && frames_allowed_ && !caps_answered_ && caps_waits_ < CAPS_WAITS) {
            ++caps_waits_;
            send(QStringLiteral("KIVO|CAPS"), true);
            catalog_waits_for_caps_ = true;
            engall_timer_.start(CAPS_WAIT_MS);
            return;
        }
        request_engall(false);
    });
    connect(&hello_timer_, &QTimer::timeout, this, [this] {
        if (port_ && !synced_)
            send(QStringLiteral("KIVO|HELLO"), true);
    });
    connect(&chunk_timer_, &QTimer::timeout, this, &OnlineLink::_request_next_project_chunk);
}

OnlineLink::~OnlineLink()
{
    if (port_) {
        port_->disconnect(this);
        close_port(port_);
    }
}

namespace {

// Closes the port so that its last close happens with HUPCL as given. QSerialPort puts back the
// settings it found on opening before it closes, so the close goes through a duplicate of its
// file handle that outlives it.
void close_with_hupcl(QSerialPort* serial, bool hupcl)
{
#ifdef Q_OS_UNIX
    const int fd = static_cast<int>(serial->handle());
    const int keep = fd >= 0 ? ::dup(fd) : -1;
    serial->close();
    if (keep < 0)
        return;
    termios t{};
    if (::tcgetattr(keep, &t) == 0 && bool(t.c_cflag & HUPCL) != hupcl) {
        if (hupcl)
            t.c_cflag |= HUPCL;
        else
            t.c_cflag &= ~tcflag_t(HUPCL);
        ::tcsetattr(keep, TCSANOW, &t);
    }
    ::close(keep);
#else
    Q_UNUSED(hupcl);
    serial->close();
#endif
}

} // namespace

void OnlineLink::close_port(QSerialPort* serial)
{
    // With HUPCL cleared DTR stays up: the next connection does not restart the board (only
    // the first one after it is plugged in does).
    close_with_hupcl(serial, false);
}

bool OnlineLink::restart_board(const QString& port, QString* error_text)
{
    QSerialPort serial;
    serial.setPortName(port);
    if (!serial.open(QIODevice::ReadWrite)) {
        if (error_text)
            *error_text = serial.errorString();
        return false;
    }
    // A real port drops DTR at once; a pseudo-terminal has no modem lines and says so.
    serial.setDataTerminalReady(false);
    serial.clearError();
    close_with_hupcl(&serial, true);
    // Long enough for the board (and a virtual board's poll) to see DTR low.
    QThread::msleep(100);
    return true;
}

void OnlineLink::set_automatic_requests(bool on)
{
    automatic_ = on;
    if (!on)
        refresh_timer_.stop();
    else if (port_ && !readback_.active())
        refresh_timer_.start();
}

std::optional<OnlineLink::Expected> OnlineLink::expected_reply(const QString& line)
{
    const QStringList f = line.split(QLatin1Char('|'));
    if (f.size() < 2 || f[0] != QLatin1String("KIVO"))
        return std::nullopt; // the bridge does not answer it
    const QString& c = f[1];
    const QString name = f.value(2);
    auto one = [](const QString& end, const QString& n = QString()) {
        Expected e;
        e.end = end;
        e.name = n;
        return e;
    };
    auto list = [](const char* item, const char* end) {
        Expected e;
        e.end = QString::fromLatin1(end);
        e.item = QString::fromLatin1(item);
        return e;
    };
    if (c == QLatin1String("ENGALL"))
        return list("ENG", "ENDENG");
    if (c == QLatin1String("LIST"))
        return list("VAR", "END");
    if (c == QLatin1String("GETALL"))
        return list("VAL", "END");
    if (c == QLatin1String("FORCES"))
        return list("FORCESTATE", "ENDFORCES");
    if (c == QLatin1String("HELLO") || c == QLatin1String("CAPS") ||
        c == QLatin1String("PROJINFO") || c == QLatin1String("UNFORCEALL"))
        return one(c == QLatin1String("UNFORCEALL") ? QStringLiteral("UNFORCEALLACK") : c);
    if (c == QLatin1String("PROJREAD"))
        return one(QStringLiteral("PROJDATA"));
    if (c == QLatin1String("GET"))
        return one(QStringLiteral("VAL"), name);
    if (c == QLatin1String("SET"))
        return one(QStringLiteral("ACK"), name);
    if (c == QLatin1String("WRITE") || c == QLatin1String("FORCE")) {
        Expected e = one(c + QStringLiteral("ACK"), name);
        e.verify = !name.isEmpty() && f.size() > 3;
        e.value = f.mid(3).join(QLatin1Char('|')); // the bridge's value is the rest of the line
        return e;
    }
    if (c == QLatin1String("UNFORCE") || c == QLatin1String("RESTART"))
        return one(c + QStringLiteral("ACK"), c == QLatin1String("RESTART") ? QString() : name);
    return one(QStringLiteral("ERR")); // an unknown command
}

void OnlineLink::track_reply(const QStringList& f)
{
    last_line_ms_ = link_clock_.elapsed();
    if (pending_.empty() || f.value(0) != QLatin1String("KIVO"))
        return;
    const QString& word = f.value(1);
    // A line of the list being answered now.
    if (!pending_.front().item.isEmpty() && word == pending_.front().item)
        return;
    // Replies come in request order: the first request this line ends is the one it answers,
    // and those before it got no reply (lost on the way). Only a WRITE or FORCE is answered by
    // its acknowledgement word, so that ends the first of them whatever name it carries: a
    // damaged name is then a failed command, not a reply to nothing.
    const bool ack = word == QLatin1String("WRITEACK") || word == QLatin1String("FORCEACK");
    for (size_t i = 0; i < pending_.size(); ++i) {
        const Expected& e = pending_[i];
        const bool ends = word == QLatin1String("ERR")
                              ? i == 0
                              : word == e.end && (ack || e.name.isEmpty() || f.value(2) == e.name);
        if (ends) {
            std::vector<Expected> lost;
            for (size_t j = 0; j < i; ++j)
                if (pending_[j].verify)
                    lost.push_back(pending_[j]);
            const std::optional<Expected> refused = e.verify && word == QLatin1String("ERR")
                                                        ? std::optional<Expected>(e)
                                                        : std::nullopt;
            if (ack && e.verify)
                answered_ = e;
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<qsizetype>(i) + 1);
            for (const Expected& l : lost)
                confirm_command(l, nullptr);
            if (refused)
                confirm_command(*refused, &f);
            return;
        }
    }
}

void OnlineLink::expire_lost_replies()
{
    if (pending_.empty())
        return;
    const qint64 since = std::max(pending_.front().sent_ms, last_line_ms_);
    if (link_clock_.elapsed() - since <= REPLY_LOST_MS)
        return;
    std::vector<Expected> lost;
    for (const Expected& e : pending_)
        if (e.verify)
            lost.push_back(e);
    pending_.clear();
    for (const Expected& e : lost)
        confirm_command(e, nullptr);
}

bool OnlineLink::confirm_command(const Expected& asked, const QStringList* f)
{
    CommandEcho echo;
    echo.word = asked.end.chopped(3); // "WRITEACK" -> "WRITE"
    echo.name = asked.name;
    echo.value = asked.value;
    for (const FirmwareEntry& e : entries_)
        if (e.name == asked.name)
            echo.type = e.type;
    if (f && f->value(1) == QLatin1String("ERR")) {
        echo.result = CommandEcho::Result::Refused;
    } else if (f) {
        echo.echoed_name = f->value(2);
        echo.echoed_type = f->value(3);
        echo.echoed_value = f->mid(4).join(QLatin1Char('|'));
        const QString type = echo.type.isEmpty() ? echo.echoed_type : echo.type;
        if (echo.echoed_name != echo.name)
            echo.result = CommandEcho::Result::OtherName;
        else if (f->size() < 5 || echo.echoed_type != type ||
                 !echo_matches(type, echo.value, echo.echoed_value))
            echo.result = CommandEcho::Result::OtherValue;
        else
            echo.result = CommandEcho::Result::Confirmed;
    }
    Q_EMIT commandEchoed(echo);
    if (echo.confirmed())
        return true;
    if (echo.result == CommandEcho::Result::Refused)
        refused_ = echo; // the error line's own handling says why
    if (echo.result != CommandEcho::Result::Refused)
        Q_EMIT log(echo.text());
    // A damaged line may have changed another tag than the one asked for: read them all.
    request_engall(false);
    return false;
}

int OnlineLink::pending_replies()
{
    expire_lost_replies();
    return static_cast<int>(pending_.size());
}

void OnlineLink::request_engall(bool automatic)
{
    if (!port_ || (automatic && !automatic_))
        return;
    // A read-back has the line to itself (no polling during the transfer); the catalog asked
    // for meanwhile (the handshake's, say) goes once it ends.
    if (readback_.active()) {
        catalog_after_readback_ = true;
        return;
    }
    if (!synced_) {
        engall_deferred_ = true;
        return;
    }
    // While the handshake waits for the CAPS answer, a refresh would ask for the catalog as
    // text: the handshake asks for it once the answer says which form.
    if (automatic && !frames_ && frames_allowed_ && !caps_answered_ && caps_waits_ < CAPS_WAITS)
        return;
    // Never a second ENGALL while one is outstanding: the board would only print the same
    // list again behind the first.
    expire_lost_replies();
    for (const Expected& e : pending_) {
        if (e.end != QLatin1String("ENDENG"))
            continue;
        // A damaged request frame gets no reply at all: asked again once the line has been
        // quiet for a while, not only when the reply is taken as lost.
        if (frames_ && frame_wait_ &&
            link_clock_.elapsed() - std::max(frame_sent_ms_, last_line_ms_) > FRAME_LOST_MS)
            send_frame(static_cast<compact::FrameType>(frame_wait_));
        return;
    }
    if (frames_) {
        // The frame reply ends as an ENGALL reply does: its ENG lines and ENDENG are made
        // from the frames, so the same expectation tracks it.
        if (send_frame(frame_catalog_ready_ ? compact::ValuesRequest : compact::CatalogRequest)) {
            if (std::optional<Expected> e = expected_reply(QStringLiteral("KIVO|ENGALL"))) {
                e->sent_ms = link_clock_.elapsed();
                pending_.push_back(*e);
            }
        }
        return;
    }
    send(QStringLiteral("KIVO|ENGALL"), true);
}

bool OnlineLink::send_frame(compact::FrameType type)
{
    if (!port_)
        return false;
    // A catalog broken off by a damaged part goes on from the entries taken whole: at 1%
    // corruption few catalogs of a hundred entries would come through whole.
    QByteArray payload;
    if (type == compact::ChangesRequest)
        type = compact::ValuesRequest; // asked again: as changes again, unless refused
    if (type == compact::ValuesRequest && changes_allowed_ && !changes_refused_) {
        // A fresh token for every request: a reply to an earlier one is never taken for it.
        do
            ++changes_token_;
        while (changes_token_ == 0 || changes_token_ == changes_acked_);
        if (!write_bytes(compact::encode_frame(compact::changes_request(changes_acked_,
                                                                        changes_token_))))
            return false;
        changes_reader_.start(changes_token_, changes_acked_ ? changes_base_
                                                             : std::vector<compact::RawValue>{});
        frame_wait_ = compact::ChangesRequest;
        frame_spoiled_ = false;
        frame_sent_ms_ = link_clock_.elapsed();
        return true;
    }
    if (type == compact::CatalogRequest) {
        catalog_reader_.resume();
        if (const int from = catalog_reader_.resume_from(); from > 0) {
            payload.append(static_cast<char>(from & 0xFF));
            payload.append(static_cast<char>(from >> 8));
        }
    }
    if (!write_bytes(compact::encode_frame({type, payload})))
        return false;
    frame_wait_ = type;
    frame_spoiled_ = false;
    frame_sent_ms_ = link_clock_.elapsed();
    values_reader_.reset();
    return true;
}

void OnlineLink::reset_frames()
{
    frames_ = false;
    splitter_ = compact::StreamSplitter();
    catalog_reader_.reset();
    frame_catalog_ = compact::Catalog();
    frame_catalog_ready_ = false;
    values_reader_.reset();
    frame_wait_ = 0;
    frame_retries_ = 0;
    frame_spoiled_ = false;
    command_frames_.clear();
    frame_index_.clear();
    reset_changes();
}

// A damaged frame or a reply out of order: the request is repeated (a few times in a row;
// then the reply is left to expire and the next refresh asks again).
void OnlineLink::retry_frames()
{
    // The rest of the spoiled reply is still on its way: asked again once the line is quiet
    // (resend_frames), so that its remainder does not spoil the answer to the new request.
    if (frame_wait_)
        frame_spoiled_ = true;
}

void OnlineLink::resend_frames()
{
    if (!frames_ || !frame_wait_ ||
        link_clock_.elapsed() - std::max(frame_sent_ms_, last_line_ms_) <= FRAME_LOST_MS)
        return;
    const std::uint8_t type = frame_wait_;
    if (++frame_retries_ > FRAME_TRIES) {
        frame_wait_ = 0; // left to expire; the next refresh asks again
        return;
    }
    send_frame(static_cast<compact::FrameType>(type));
}

void OnlineLink::handle_frame(const compact::Frame& frame)
{
    // Samples come between the frames of other replies and belong to none; nor do they keep
    // the line busy for the requests sent again once it is quiet.
    if (handle_subscription_frame(frame))
        return;
    last_line_ms_ = link_clock_.elapsed();
    if (frame.type == compact::ImagePiece ||
        (frame.type == compact::ErrorReply && frame.payload.size() >= 2 &&
         static_cast<std::uint8_t>(frame.payload[1]) == compact::ImageRequest)) {
        handle_image_frame(frame);
        return;
    }
    if (frame.type == compact::CommandAck || frame.type == compact::ErrorReply) {
        if (!synced_ || !frame_catalog_ready_)
            return;
        if (const std::optional<compact::CommandReply> r =
                compact::read_command_reply(frame, frame_catalog_)) {
            handle_command_reply(*r);
            return;
        }
        if (frame.type == compact::CommandAck)
            return; // not a reply this catalog can read: its request is sent again
    }
    if (!synced_ || !frame_wait_ || frame_spoiled_)
        return; // an earlier request's reply, or the rest of a spoiled one
    if (frame_wait_ == compact::CatalogRequest) {
        if (!catalog_reader_.add(frame)) {
            retry_frames();
            return;
        }
        frame_retries_ = 0; // it goes on
        if (!catalog_reader_.complete())
            return;
        frame_catalog_ = catalog_reader_.catalog();
        frame_catalog_ready_ = true;
        frame_index_.clear();
        for (size_t i = 0; i < frame_catalog_.entries.size(); ++i)
            frame_index_.insert(frame_catalog_.entries[i].name, static_cast<int>(i));
        send_frame(compact::ValuesRequest);
        return;
    }
    if (frame_wait_ == compact::ChangesRequest) {
        take_changes_frame(frame);
        return;
    }
    if (!values_reader_.add(frame)) {
        retry_frames();
        return;
    }
    if (!values_reader_.complete())
        return;
    frame_wait_ = 0;
    frame_retries_ = 0;
    take_frame_values(values_reader_.values());
}

void OnlineLink::reset_changes()
{
    changes_refused_ = false;
    changes_acked_ = 0;
    // Any start will do; it only has to differ from the tokens of another connection's.
    changes_token_ = static_cast<std::uint16_t>(QRandomGenerator::global()->generate());
    changes_base_.clear();
    whole_value_replies_ = 0;
    changed_value_replies_ = 0;
    last_reply_entries_ = 0;
}

void OnlineLink::take_changes_frame(const compact::Frame& frame)
{
    const QByteArray& p = frame.payload;
    if (frame.type == compact::ErrorReply && p.size() == 2 && p[0] == 1 &&
        static_cast<std::uint8_t>(p[1]) == compact::ChangesRequest) {
        // A board whose frames have no changed-only values: every value, every time.
        changes_refused_ = true;
        send_frame(compact::ValuesRequest);
        return;
    }
    if (!changes_reader_.add(frame)) {
        // Whatever spoiled it, the board has moved on from the acknowledged reply, so the
        // request asked again gets every value. A check that differs says the board missed a
        // change: every value is asked for whatever it holds.
        if (changes_reader_.check_failed()) {
            changes_acked_ = 0;
            changes_base_.clear();
            Q_EMIT log(QStringLiteral("KIVO RX: valores cambiados sin la comprobación del "
                                      "Arduino; se piden todos"));
        }
        retry_frames();
        return;
    }
    if (!changes_reader_.complete())
        return;
    frame_wait_ = 0;
    frame_retries_ = 0;
    changes_acked_ = changes_token_;
    changes_base_ = changes_reader_.raw();
    ++(changes_reader_.whole() ? whole_value_replies_ : changed_value_replies_);
    last_reply_entries_ = changes_reader_.changed();
    take_frame_values(changes_reader_.values());
}

// A values reply taken whole, as the ENG lines and ENDENG of an ENGALL reply.
void OnlineLink::take_frame_values(const std::vector<compact::EntryValue>& values)
{
    for (size_t i = 0; i < values.size() && i < frame_catalog_.entries.size() && port_; ++i) {
        const compact::CatalogEntry& e = frame_catalog_.entries[i];
        handle_line(QStringList{QStringLiteral("KIVO"), QStringLiteral("ENG"), e.name,
                                e.type_name(), e.access(), values[i].value,
                                values[i].forced ? QStringLiteral("1") : QStringLiteral("0"),
                                e.forceable ? QStringLiteral("1") : QStringLiteral("0")}
                        .join(QLatin1Char('|')));
    }
    if (port_)
        handle_line(QStringLiteral("KIVO|ENDENG"));
}

void OnlineLink::on_synchronized()
{
    synced_ = true;
    hello_timer_.stop();
    pending_.clear();
    reply_names_.clear();
    last_line_ms_ = link_clock_.elapsed();
    const bool late = caps_deferred_; // the handshake's CAPS already waited for this answer
    if (caps_deferred_)
        send(QStringLiteral("KIVO|CAPS"), true);
    caps_deferred_ = false;
    if (engall_deferred_) {
        engall_deferred_ = false;
        // A late HELLO answer (the first HELLO lost): the catalog still waits for CAPS, asked
        // just above, or it would go as text behind a CAPS answer that offers frames.
        if (late && frames_allowed_ && !caps_answered_ && caps_waits_ < CAPS_WAITS) {
            ++caps_waits_;
            catalog_waits_for_caps_ = true;
            engall_timer_.start(CAPS_WAIT_MS);
        } else {
            request_engall(false);
        }
    }
    if (projinfo_deferred_ && readback_.active())
        begin_readback(true);
    projinfo_deferred_ = false;
}

int OnlineLink::refresh_interval_for(int tag_count)
{
    return std::max(MIN_REFRESH_MS, std::min(MAX_REFRESH_MS, 180 + 12 * tag_count));
}

QStringList OnlineLink::project_tag_names() const
{
    QStringList names;
    if (project_)
        for (const Variable& v : project_->variables)
            names.append(v.name);
    return names;
}

void OnlineLink::set_project(const Project* project)
{
    disconnect_serial();
    project_ = project;
    values_.clear();
    forces_.clear();
    forceable_.clear();
    clear_link_state();
    refresh_timer_.setInterval(
        project_ ? refresh_interval_for(static_cast<int>(project_->variables.size()))
                 : MIN_REFRESH_MS);
}

void OnlineLink::clear_link_state()
{
    firmware_tags_.clear();
    entries_.clear();
    entry_index_.clear();
    reply_bytes_ = 0;
    capabilities_.clear();
    catalog_ready_ = false;
    reply_names_.clear();
    missed_replies_.clear();
    last_catalog_.clear();
    catalog_replies_ = 0;
    protocol_lines_ = 0;
    eng_since_handover_ = false;
    reset_frames();
    synced_ = false;
    caps_deferred_ = false;
    engall_deferred_ = false;
    projinfo_deferred_ = false;
    pending_.clear();
    answered_.reset();
    refused_.reset();
    device_name_.clear();
    readback_.reset();
    chunk_timer_.stop();
    clear_subscription();
    readback_waits_caps_ = false;
    image_frames_missing_ = false;
    catalog_after_readback_ = false;
}

ConnectError OnlineLink::connect_serial(const QString& port, int baud, QString* error_text)
{
    if (port.trimmed().isEmpty())
        return ConnectError::EmptyPort;
    if (project_ && !project_->hmi.enabled)
        return ConnectError::LinkDisabled;
    if (port_)
        disconnect_serial();

    auto* serial = new QSerialPort(this);
    serial->setPortName(port);
    serial->setBaudRate(baud);
    if (!serial->open(QIODevice::ReadWrite)) {
        if (error_text)
            *error_text = serial->errorString();
        delete serial;
        return ConnectError::OpenFailed;
    }
    // Line settings a pseudo-terminal cannot take (DTR/RTS, modem lines) report an error
    // here; the link itself works, so such errors are not a lost connection.
    serial->clearError();
    link_error_.clear();
    port_ = serial;
    port_name_ = port;
    baud_ = baud;
    rx_.clear();
    rx_discarding_ = false;
    bytes_sent_ = 0;
    bytes_received_ = 0;
    connect(serial, &QSerialPort::readyRead, this, &OnlineLink::poll_serial);
    connect(serial, &QSerialPort::errorOccurred, this, &OnlineLink::on_port_error);

    clear_link_state();
    poll_timer_.start();
    if (automatic_)
        refresh_timer_.start();

    set_status(QStringLiteral("ONLINE — %1 @ %2").arg(port).arg(baud));
    Q_EMIT firmwareStateChanged();
    Q_EMIT log(QStringLiteral("PLC ONLINE conectado a ") + port);
    Q_EMIT onlineChanged(true);

    begin_handshake();
    return ConnectError::None;
}

void OnlineLink::begin_handshake()
{
    send(QStringLiteral("KIVO|HELLO"));
    hello_timer_.start();
    caps_answered_ = false;
    caps_waits_ = 0;
    caps_refusals_ = 0;
    caps_without_frames_ = 0;
    caps_damaged_ = 0;
    catalog_waits_for_caps_ = false;
    caps_timer_.start();
    engall_timer_.start(ENGALL_DELAY_MS);
}

void OnlineLink::disconnect_serial()
{
    const bool sampling = sub_acked_;
    if (port_ && !sub_entries_.empty() && port_->error() == QSerialPort::NoError) {
        // A board that stays powered stops sampling for nobody. Not waited for: this may run
        // inside the port's own error signal.
        const QByteArray bye = compact::encode_frame(compact::unsubscribe_frame());
        if (port_->write(bye) == bye.size()) {
            bytes_sent_ += bye.size();
            port_->flush();
        }
    }
    poll_timer_.stop();
    refresh_timer_.stop();
    caps_timer_.stop();
    engall_timer_.stop();
    hello_timer_.stop();
    if (port_) {
        QSerialPort* serial = port_;
        port_ = nullptr;
        serial->disconnect(this);
        close_port(serial);
        // May be inside one of the port's own signals.
        serial->deleteLater();
    }
    rx_.clear();
    rx_discarding_ = false;
    clear_link_state();
    set_status(QStringLiteral("OFFLINE"));
    Q_EMIT firmwareStateChanged();
    if (sampling)
        Q_EMIT subscriptionChanged(false);
    Q_EMIT onlineChanged(false);
    emit_state(false);
}

void OnlineLink::on_port_error(QSerialPort::SerialPortError error)
{
    if (!port_)
        return;
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) {
        Q_EMIT log(QStringLiteral("KIVO RX error: ") + port_->errorString());
        disconnect_serial();
    }
    // Write errors are reported by send(); time-outs and operations a port does not support
    // (modem lines on a pseudo-terminal) leave the link as it is.
}

bool OnlineLink::write_bytes(const QByteArray& data)
{
    bool ok = port_->write(data) == data.size();
    if (ok) {
        bytes_sent_ += data.size();
        port_->flush();
        if (port_ && port_->bytesToWrite() > 0)
            ok = port_->waitForBytesWritten(WRITE_TIMEOUT_MS);
    }
    if (!port_)
        return false; // the wait delivered a close
    if (!ok) {
        QString reason = port_->errorString();
        if (port_->error() == QSerialPort::NoError || reason.isEmpty())
            reason = QStringLiteral("write timed out");
        Q_EMIT log(QStringLiteral("KIVO TX error: ") + reason);
        port_->clearError();
    }
    return ok;
}

bool OnlineLink::send(const QString& line, bool quiet)
{
    if (!port_)
        return false;
    const QString text = line.trimmed();
    if (!write_bytes(text.toUtf8() + '\n'))
        return false;
    if (synced_) {
        if (std::optional<Expected> e = expected_reply(text)) {
            e->sent_ms = link_clock_.elapsed();
            pending_.push_back(*e);
        }
    }
    if (!quiet)
        Q_EMIT log(QStringLiteral("> ") + text);
    return true;
}

void OnlineLink::poll_serial()
{
    // send() may wait for the port and so deliver readyRead inside a line's handling; the
    // outer call finishes the lines in order and reads on.
    if (!port_ || in_poll_)
        return;
    in_poll_ = true;
    try {
        // What arrived while a line was handled (a send waits for the port and reads on) has
        // had its readyRead already: it is taken here, not at the next tick.
        while (port_ && port_->bytesAvailable() > 0) {
            const QByteArray chunk = port_->readAll();
            bytes_received_ += chunk.size();
            last_rx_ms_ = link_clock_.elapsed();
            if (!frames_) {
                if (port_)
                    rx_.append(chunk);
                take_lines();
                continue;
            }
            // Text and frames in the order they came.
            for (const compact::StreamSplitter::Piece& piece : splitter_.feed(chunk)) {
                if (!port_)
                    break;
                if (piece.kind == compact::StreamSplitter::Piece::Kind::Text) {
                    rx_.append(piece.text);
                    take_lines();
                } else if (piece.kind == compact::StreamSplitter::Piece::Kind::Frame) {
                    handle_frame(piece.frame);
                } else {
                    retry_frames();
                    readback_.piece_damaged();
                }
            }
        }
        if (port_ && !command_frames_.empty())
            resend_command_frames();
        if (port_)
            resend_frames();
        if (port_ && !sub_entries_.empty())
            resend_subscription();
        if (port_ && readback_.active())
            check_readback();
    } catch (const std::exception& e) {
        in_poll_ = false;
        Q_EMIT log(QStringLiteral("KIVO RX error: ") + QString::fromUtf8(e.what()));
        disconnect_serial();
        return;
    }
    in_poll_ = false;
}

void OnlineLink::take_lines()
{
    // Lines are cut as bytes and decoded whole, so a character split across two reads
    // stays intact.
    while (port_) {
        const qsizetype end = rx_.indexOf('\n');
        if (end < 0) {
            if (rx_.size() > MAX_LINE_BYTES) {
                note_overlong_line();
                rx_discarding_ = true;
                rx_.clear();
            }
            break;
        }
        if (rx_discarding_ || end > MAX_LINE_BYTES) {
            note_overlong_line();
            rx_.remove(0, end + 1);
            rx_discarding_ = false;
            continue;
        }
        const QString line = QString::fromUtf8(rx_.constData(), end).trimmed();
        rx_.remove(0, end + 1);
        if (!line.isEmpty())
            handle_line(line);
    }
}

void OnlineLink::note_overlong_line()
{
    // One console line per overlong line, however many reads it spans.
    if (!rx_discarding_)
        Q_EMIT log(QStringLiteral("KIVO RX: línea de más de %1 bytes descartada (¿velocidad "
                                  "incorrecta?)")
                       .arg(MAX_LINE_BYTES));
}

void OnlineLink::set_status(const QString& text)
{
    status_ = text;
    Q_EMIT statusChanged(status_);
}

OnlineValueMap OnlineLink::value_map() const
{
    OnlineValueMap m;
    m.values = values_;
    m.forces = forces_;
    m.forceable = forceable_;
    m.online = port_ != nullptr;
    return m;
}

void OnlineLink::emit_state(bool online)
{
    OnlineValueMap m = value_map();
    m.online = online;
    Q_EMIT stateChanged(m);
}

FirmwareState OnlineLink::firmware_state() const
{
    return FirmwareState::evaluate(port_ != nullptr, catalog_ready_, project_tag_names(),
                                   firmware_tags_);
}

void OnlineLink::handle_line(const QString& line)
{
    const QStringList f = line.split(QLatin1Char('|'));
    const QString command = f.size() >= 2 && f[0] == QLatin1String("KIVO") ? f[1] : QString();
    if (!command.isEmpty())
        ++protocol_lines_;
    if (!synced_) {
        // Up to this connection's HELLO answer the lines are an earlier connection's.
        // The sketch's own text is still logged; protocol lines and the broken-off start of
        // one (the port opened in the middle of a line) are not.
        if (command == QLatin1String("HELLO") && f.size() >= 4)
            on_synchronized();
        else if (f.size() > 1)
            return;
    } else {
        track_reply(f);
    }
    if (command != QLatin1String("ENG") && command != QLatin1String("ENDENG") &&
        command != QLatin1String("PROJDATA"))
        Q_EMIT log(QStringLiteral("< ") + line);

    if (command == QLatin1String("ENG")) {
        reply_bytes_ += line.size();
        if (reply_names_.size() >= MAX_CATALOG_ENTRIES || reply_bytes_ > MAX_CATALOG_BYTES) {
            fail_link(QStringLiteral("la placa envía un catálogo de más de %1 entradas o %2 MB "
                                     "sin terminarlo (ENDENG); no es un puente KIVO válido")
                          .arg(MAX_CATALOG_ENTRIES)
                          .arg(MAX_CATALOG_BYTES / (1024 * 1024)));
            return;
        }
        if (f.size() >= 8)
            handle_eng(f);
    } else if (command == QLatin1String("ENDENG")) {
        last_catalog_ = reply_names_;
        reply_names_.clear();
        reply_bytes_ = 0;
        forget_stale_names();
        // A whole reply gives the board's order, also when a tail of another came first.
        if (last_catalog_.size() == qsizetype(entries_.size())) {
            std::vector<FirmwareEntry> ordered;
            ordered.reserve(entries_.size());
            QSet<QString> placed;
            for (const QString& name : std::as_const(last_catalog_)) {
                const auto at = entry_index_.constFind(name);
                if (at != entry_index_.constEnd() && !placed.contains(name)) {
                    placed.insert(name);
                    ordered.push_back(entries_[*at]);
                }
            }
            if (ordered.size() == entries_.size()) {
                entries_ = std::move(ordered);
                reindex_entries();
            }
        }
        ++catalog_replies_;
        catalog_ready_ = true;
        Q_EMIT firmwareStateChanged();
        if (eng_since_handover_) {
            eng_since_handover_ = false;
            emit_state(true);
        }
        Q_EMIT catalogReceived();
    } else if (command == QLatin1String("VAL") || command == QLatin1String("ACK") ||
               command == QLatin1String("WRITEACK") || command == QLatin1String("FORCEACK")) {
        // A WRITE or FORCE of ours takes the echoed value only once it is confirmed.
        const std::optional<Expected> asked = std::exchange(answered_, std::nullopt);
        if ((!asked || confirm_command(*asked, &f)) && f.size() >= 5)
            handle_value_reply(command, f);
    } else if (command == QLatin1String("UNFORCEACK")) {
        if (f.size() >= 3 && may_hold(f[2])) {
            const QString& name = f[2];
            forces_[name] = false;
            if (f.size() >= 5) {
                values_[name] = f[4];
                Q_EMIT tagReported({name, f[3], QString(), f[4], false, false});
                emit_state(true);
            }
            request_engall(true);
        }
    } else if (command == QLatin1String("UNFORCEALLACK")) {
        for (auto it = forces_.begin(); it != forces_.end(); ++it)
            it.value() = false;
        request_engall(true);
    } else if (command == QLatin1String("HELLO")) {
        if (f.size() >= 4) {
            device_name_ = f[3];
            set_status(QStringLiteral("ONLINE — ") + f[3]);
            Q_EMIT onlineChanged(true);
        }
    } else if (command == QLatin1String("CAPS")) {
        const QStringList words =
            f.size() >= 3 ? f[2].split(QLatin1Char(',')) : QStringList{QString()};
        // A damaged CAPS line must not decide the form of the whole connection. Without
        // FRAMES, only the list a text-only firmware always gives is taken at once; any other
        // (a damaged word, a character no capability has) is asked again a few times.
        const bool clean = std::all_of(words.begin(), words.end(), [](const QString& w) {
            return !w.isEmpty() && std::all_of(w.begin(), w.end(), [](QChar c) {
                return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                       (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
            });
        });
        const bool offers_frames = clean && words.contains(QStringLiteral("FRAMES"));
        if (clean || !frames_)
            capabilities_ = QSet<QString>(words.begin(), words.end());
        static const QSet<QString> text_only{QStringLiteral("ENGALL"), QStringLiteral("WRITE"),
                                             QStringLiteral("FORCE"), QStringLiteral("UNFORCE"),
                                             QStringLiteral("PROJECT_READ")};
        // The text-only firmware's list, with or without the restart command.
        QSet<QString> given(words.begin(), words.end());
        given.remove(QStringLiteral("RESTART"));
        const bool plain = clean && given == text_only;
        if (!caps_answered_ && frames_allowed_ && !offers_frames && !plain &&
            (clean ? ++caps_without_frames_ < CAPS_REFUSALS : ++caps_damaged_ < CAPS_WAITS)) {
            send(QStringLiteral("KIVO|CAPS"), true);
        } else {
            caps_answered_ = true;
            if (frames_allowed_ && !frames_ && offers_frames) {
                frames_ = true; // from the next refresh on
                // A text catalog already asked for (the CAPS answers came late) is not
                // waited for: the frames' one goes now, and its lines are taken as they come.
                if (std::erase_if(pending_, [](const Expected& e) {
                        return e.end == QLatin1String("ENDENG");
                    }) > 0)
                    request_engall(false);
            }
            // A catalog that waits for this answer goes now.
            if (catalog_waits_for_caps_ && engall_timer_.isActive()) {
                engall_timer_.stop();
                catalog_waits_for_caps_ = false;
                request_engall(false);
            }
            QString text = status_ + QStringLiteral(" — Engineering/FORCE");
            if (capabilities_.contains(QStringLiteral("PROJECT_READ")))
                text += QStringLiteral(" / Project Upload");
            set_status(text + QStringLiteral(" OK"));
            if (readback_waits_caps_ && readback_.active()) {
                readback_waits_caps_ = false;
                begin_readback(false);
            }
        }
    } else if (command == QLatin1String("PROJINFO")) {
        if (f.size() >= 6) {
            const auto outcome = readback_.handle_info(f);
            if (outcome == ProjectReadback::Outcome::Failed) {
                _project_fail(readback_.message());
            } else if (outcome == ProjectReadback::Outcome::Accepted) {
                set_status(QStringLiteral("ONLINE — recuperando proyecto %1 bytes…")
                               .arg(readback_.expected_size()));
                Q_EMIT projectProgress(readback_.progress());
                _request_next_project_chunk();
            }
        }
    } else if (command == QLatin1String("PROJDATA")) {
        if (f.size() >= 4) {
            const auto outcome = readback_.handle_data(f);
            if (outcome == ProjectReadback::Outcome::Failed) {
                _project_fail(readback_.message());
            } else if (outcome == ProjectReadback::Outcome::Accepted) {
                set_status(QStringLiteral("ONLINE — recuperando proyecto %1/%2 bytes")
                               .arg(readback_.received())
                               .arg(readback_.expected_size()));
                Q_EMIT projectProgress(readback_.progress());
                // The next piece goes out as soon as this one is stored: one short request
                // fits the board's receive ring. Only while the board still prints other
                // replies does it wait the pace, and the finished image is checked and handed
                // over outside the line handling.
                if (readback_.received() < readback_.expected_size() && pending_replies() == 0)
                    _request_next_project_chunk();
                else
                    chunk_timer_.start();
            }
        }
    } else if (command == QLatin1String("ERR")) {
        handle_error_reply(f);
    } else if (command == QLatin1String("INFO")) {
        if (f.size() >= 3)
            Q_EMIT boardInfo(f[2], f.mid(3).join(QLatin1Char('|')));
    } else if (command == QLatin1String("RESTARTACK")) {
        Q_EMIT lineReceived(f);
        const bool cold = f.value(2) == QLatin1String("COLD");
        Q_EMIT programRestarting(cold);
        // The board resets now: what it said of the program before is over, and the
        // handshake starts again (its HELLO is asked until the new program answers).
        if (port_) {
            for (auto it = forces_.begin(); it != forces_.end(); ++it)
                it.value() = false; // a reset ends every force
            clear_link_state();
            Q_EMIT firmwareStateChanged();
            begin_handshake();
        }
        return;
    }
    Q_EMIT lineReceived(f);
}

void OnlineLink::forget_stale_names()
{
    const QSet<QString> reported(last_catalog_.begin(), last_catalog_.end());
    QSet<QString> stale;
    for (const QString& name : std::as_const(firmware_tags_)) {
        if (reported.contains(name)) {
            missed_replies_.remove(name);
        } else if (++missed_replies_[name] >= STALE_REPLIES) {
            stale.insert(name);
            missed_replies_.remove(name);
        }
    }
    if (stale.isEmpty())
        return;
    for (const QString& name : std::as_const(stale)) {
        firmware_tags_.remove(name);
        values_.remove(name);
        forces_.remove(name);
        forceable_.remove(name);
    }
    std::erase_if(entries_, [&](const FirmwareEntry& e) { return stale.contains(e.name); });
    reindex_entries();
}

void OnlineLink::reindex_entries()
{
    entry_index_.clear();
    entry_index_.reserve(static_cast<qsizetype>(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i)
        entry_index_.insert(entries_[i].name, i);
}

void OnlineLink::fail_link(const QString& message)
{
    Q_EMIT log(QStringLiteral("KIVO RX error: ") + message);
    disconnect_serial();
    link_error_ = message;
}

bool OnlineLink::may_hold(const QString& name) const
{
    return firmware_tags_.contains(name) || values_.size() < MAX_CATALOG_ENTRIES;
}

void OnlineLink::handle_eng(const QStringList& f)
{
    const QString& name = f[2];
    if (!firmware_tags_.contains(name) && firmware_tags_.size() >= MAX_CATALOG_ENTRIES) {
        fail_link(QStringLiteral("la placa registra más de %1 nombres; no es un puente KIVO "
                                 "válido")
                      .arg(MAX_CATALOG_ENTRIES));
        return;
    }
    reply_names_.append(name);
    if (!firmware_tags_.contains(name)) {
        firmware_tags_.insert(name);
        entry_index_.insert(name, entries_.size());
        entries_.push_back({name, f[3], f[4]});
    } else if (const auto at = entry_index_.constFind(name); at != entry_index_.constEnd()) {
        FirmwareEntry& e = entries_[*at];
        e.type = f[3];
        e.access = f[4];
    }
    values_[name] = f[5];
    forces_[name] = f[6] == QLatin1String("1");
    forceable_[name] = f[7] == QLatin1String("1");
    eng_since_handover_ = true;
    Q_EMIT tagReported({name, f[3], f[4], f[5], forces_[name], true});
}

void OnlineLink::handle_value_reply(const QString& command, const QStringList& f)
{
    const QString& name = f[2];
    if (!may_hold(name))
        return;
    values_[name] = f[4];
    if (command == QLatin1String("FORCEACK"))
        forces_[name] = true;
    Q_EMIT tagReported({name, f[3], QString(), f[4], forces_.value(name, false), false});
    emit_state(true);
}

QString board_error_text(const QString& code)
{
    if (code == QLatin1String("FORCE_LIMIT"))
        return QStringLiteral("Límite de FORCE del firmware alcanzado (16). Quita un FORCE antes "
                              "de forzar otro.");
    // "BAD_VALUE|<tag>", "OUT_OF_RANGE|<tag>": the board refused the value and kept the old one.
    const QString tag = code.section(QLatin1Char('|'), 1);
    if (code.startsWith(QLatin1String("BAD_VALUE|")))
        return QStringLiteral("El Arduino rechazó el valor de %1: no es un valor de su tipo. No "
                              "se cambió nada.")
            .arg(tag);
    if (code.startsWith(QLatin1String("OUT_OF_RANGE|")))
        return QStringLiteral("El Arduino rechazó el valor de %1: está fuera del rango de su "
                              "tipo. No se cambió nada.")
            .arg(tag);
    return {};
}

void OnlineLink::handle_error_reply(const QStringList& f)
{
    const QString message =
        f.size() >= 3 ? f.mid(2).join(QLatin1Char('|')) : QStringLiteral("ERROR");
    const std::optional<CommandEcho> refused = std::exchange(refused_, std::nullopt);
    if (readback_waits_caps_ && readback_.active() &&
        message.contains(QLatin1String("UNKNOWN_COMMAND"))) {
        // No CAPS (or a damaged one): the text lines, whose PROJINFO says what is missing.
        readback_waits_caps_ = false;
        caps_answered_ = true;
        send(QStringLiteral("KIVO|PROJINFO"));
        return;
    }
    if (readback_.active()) {
        readback_.handle_error(message);
        _project_fail(readback_.message());
        return;
    }
    // The board does not know a command or a name its own catalog lists: the request was
    // damaged on the way, the firmware is not out of date.
    const bool damaged = refused && firmware_tags_.contains(refused->name) &&
                         (message.contains(QLatin1String("UNKNOWN_COMMAND")) ||
                          message.contains(QLatin1String("UNKNOWN_VAR")));
    if (damaged) {
        Q_EMIT boardError(BoardErrorKind::Other,
                          QStringLiteral("%1 a %2 %3 = %4, aunque el catálogo del Arduino tiene "
                                         "ese tag. Posible error en la línea serie: se releen "
                                         "los valores del Arduino.")
                              .arg(message, refused->word, refused->name, refused->value));
    } else if (message.contains(QLatin1String("UNKNOWN_COMMAND"))) {
        // A firmware from before CAPS (its catalog then comes as text) refuses every CAPS; a
        // damaged CAPS is refused once and asked again.
        if (!caps_answered_ && ++caps_refusals_ >= CAPS_REFUSALS)
            caps_answered_ = true;
        Q_EMIT boardError(BoardErrorKind::UnknownCommand, message);
    } else if (message.contains(QLatin1String("UNKNOWN_VAR"))) {
        Q_EMIT firmwareStateChanged();
        Q_EMIT boardError(BoardErrorKind::UnknownVar, message);
    } else {
        const QString text = board_error_text(message);
        Q_EMIT boardError(BoardErrorKind::Other, text.isEmpty() ? message : text);
    }
}

TagGuard OnlineLink::ensure_firmware_tag(const QString& name)
{
    if (!port_)
        return TagGuard::Offline;
    if (!catalog_ready_) {
        request_engall(false);
        return TagGuard::CatalogPending;
    }
    if (!firmware_tags_.contains(name)) {
        Q_EMIT firmwareStateChanged();
        return TagGuard::NotInFirmware;
    }
    return TagGuard::Allowed;
}

bool OnlineLink::is_output_tag(const QString& name) const
{
    if (!project_)
        return false;
    for (const Variable& v : project_->variables)
        if (v.name == name)
            return v.area.toUpper() == QLatin1String("Q");
    return false;
}

CommandOutcome OnlineLink::send_for_tag(const QString& name, const QString& line)
{
    switch (ensure_firmware_tag(name)) {
    case TagGuard::Offline:
        return CommandOutcome::Offline;
    case TagGuard::CatalogPending:
        return CommandOutcome::CatalogPending;
    case TagGuard::NotInFirmware:
        return CommandOutcome::NotInFirmware;
    case TagGuard::Allowed:
        break;
    }
    return send(line) ? CommandOutcome::Sent : CommandOutcome::SendFailed;
}

CommandOutcome OnlineLink::send_tag_value(const QString& word, const QString& name,
                                          const QString& value)
{
    // Trimmed: the bridge reads " 1" as false for a BOOL.
    const QString v = value.trimmed();
    if (name.isEmpty() || v.isEmpty())
        return CommandOutcome::EmptyArgument;
    const QString line = QStringLiteral("KIVO|%1|%2|%3").arg(word, name, v);
    if (frames_ && frame_catalog_ready_ && ensure_firmware_tag(name) == TagGuard::Allowed &&
        send_command_frame(word == QLatin1String("WRITE") ? compact::WriteRequest
                                                          : compact::ForceRequest,
                           name, v, line))
        return CommandOutcome::Sent;
    return send_for_tag(name, line);
}

bool OnlineLink::send_command_frame(compact::FrameType type, const QString& name,
                                    const QString& value, const QString& line)
{
    const auto at = frame_index_.constFind(name);
    if (!port_ || !synced_ || at == frame_index_.constEnd())
        return false;
    const std::optional<compact::Frame> frame =
        compact::command_frame(type, frame_catalog_, *at, value);
    if (!frame)
        return false;
    const QByteArray bytes = compact::encode_frame(*frame);
    if (!write_bytes(bytes))
        return true; // logged; the link is down or the reply will be taken as lost
    if (std::optional<Expected> e = expected_reply(line)) {
        e->sent_ms = link_clock_.elapsed();
        pending_.push_back(*e);
    }
    command_frames_.push_back({type, *at, bytes, link_clock_.elapsed(), 1});
    Q_EMIT log(QStringLiteral("> ") + line);
    return true;
}

void OnlineLink::resend_command_frames()
{
    const qint64 now = link_clock_.elapsed();
    for (auto it = command_frames_.begin(); it != command_frames_.end() && port_;) {
        if (now - std::max(it->sent_ms, last_line_ms_) <= FRAME_LOST_MS) {
            ++it;
            continue;
        }
        if (it->tries >= COMMAND_FRAME_TRIES) {
            it = command_frames_.erase(it); // its reply expires as lost
            continue;
        }
        ++it->tries;
        it->sent_ms = now;
        const QByteArray bytes = it->bytes;
        if (!write_bytes(bytes))
            return;
        ++it;
    }
}

// The reply as the text line it stands for, so that the echo check and the maps are the
// text form's. A reply to a request no longer waited for (the answer to a copy sent again)
// is dropped.
void OnlineLink::handle_command_reply(const compact::CommandReply& reply)
{
    const auto it = std::find_if(command_frames_.begin(), command_frames_.end(),
                                 [&](const CommandFrame& c) {
                                     return c.type == reply.request && c.index == reply.index;
                                 });
    if (it == command_frames_.end())
        return;
    command_frames_.erase(it);
    const compact::CatalogEntry& e = frame_catalog_.entries[static_cast<size_t>(reply.index)];
    QString line;
    if (!reply.ok) {
        const bool named = reply.error == QLatin1String("BAD_VALUE") ||
                           reply.error == QLatin1String("OUT_OF_RANGE");
        line = QStringLiteral("KIVO|ERR|") + reply.error +
               (named ? QStringLiteral("|") + e.name : QString());
    } else {
        const QString word = reply.request == compact::WriteRequest   ? QStringLiteral("WRITEACK")
                             : reply.request == compact::ForceRequest ? QStringLiteral("FORCEACK")
                                                                      : QStringLiteral("UNFORCEACK");
        line = QStringList{QStringLiteral("KIVO"), word, e.name, e.type_name(), reply.value}
                   .join(QLatin1Char('|'));
    }
    handle_line(line);
}

CommandOutcome OnlineLink::write_tag(const QString& name, const QString& value)
{
    return send_tag_value(QStringLiteral("WRITE"), name, value);
}

CommandOutcome OnlineLink::force_tag(const QString& name, const QString& value)
{
    return send_tag_value(QStringLiteral("FORCE"), name, value);
}

CommandOutcome OnlineLink::unforce_tag(const QString& name)
{
    if (name.isEmpty())
        return CommandOutcome::EmptyArgument;
    const QString line = QStringLiteral("KIVO|UNFORCE|") + name;
    if (frames_ && frame_catalog_ready_ && ensure_firmware_tag(name) == TagGuard::Allowed &&
        send_command_frame(compact::UnforceRequest, name, {}, line))
        return CommandOutcome::Sent;
    return send_for_tag(name, line);
}

CommandOutcome OnlineLink::unforce_all()
{
    if (!port_)
        return CommandOutcome::Offline;
    return send(QStringLiteral("KIVO|UNFORCEALL")) ? CommandOutcome::Sent
                                                   : CommandOutcome::SendFailed;
}

CommandOutcome OnlineLink::restart_program(bool cold)
{
    if (!port_)
        return CommandOutcome::Offline;
    if (!restart_available())
        return CommandOutcome::NotInFirmware;
    return send(cold ? QStringLiteral("KIVO|RESTART|COLD") : QStringLiteral("KIVO|RESTART|WARM"))
               ? CommandOutcome::Sent
               : CommandOutcome::SendFailed;
}

void OnlineLink::restart_refresh()
{
    if (port_ && automatic_)
        refresh_timer_.start();
}

bool OnlineLink::request_project_archive()
{
    if (!port_)
        return false;
    readback_.start();
    chunk_timer_.stop();
    refresh_timer_.stop();
    set_status(QStringLiteral("ONLINE — solicitando imagen del proyecto…"));
    Q_EMIT projectProgress(readback_.progress());
    // Right after opening, the board may still be restarting and would lose the request:
    // it goes out with the HELLO answer.
    projinfo_deferred_ = !synced_;
    readback_waits_caps_ = false;
    if (synced_)
        begin_readback(false);
    return true;
}

void OnlineLink::cancel_project_archive()
{
    if (!readback_.active())
        return;
    readback_.reset();
    projinfo_deferred_ = false;
    readback_waits_caps_ = false;
    chunk_timer_.stop();
    resume_after_readback();
    Q_EMIT projectProgress(readback_.progress());
}

void OnlineLink::_request_next_project_chunk()
{
    ProjectReadback::Step step = readback_.next();
    switch (step.kind) {
    case ProjectReadback::Step::Kind::None:
        return;
    case ProjectReadback::Step::Kind::Request:
        send(QStringLiteral("KIVO|PROJREAD|%1|%2")
                 .arg(step.offset)
                 .arg(ProjectReadback::CHUNK_BYTES),
             true);
        return;
    case ProjectReadback::Step::Kind::Delivered:
        resume_after_readback();
        Q_EMIT projectProgress(readback_.progress());
        Q_EMIT projectArchiveReceived(step.data, step.name);
        return;
    case ProjectReadback::Step::Kind::Failed:
        _project_fail(step.message);
        return;
    }
}

void OnlineLink::_project_fail(const QString& message)
{
    readback_.reset();
    readback_waits_caps_ = false;
    chunk_timer_.stop();
    resume_after_readback();
    Q_EMIT projectProgress(readback_.progress());
    Q_EMIT projectArchiveFailed(message);
}

void OnlineLink::resume_after_readback()
{
    restart_refresh();
    if (std::exchange(catalog_after_readback_, false))
        request_engall(false);
}

// ---- The read-back through frames ----

void OnlineLink::begin_readback(bool fresh_link)
{
    if (frames_ && !image_frames_missing_) {
        readback_.use_frames();
        Q_EMIT log(QStringLiteral("> KIVO|PROJINFO"));
        send_image_requests();
        return;
    }
    if (fresh_link && frames_allowed_ && !caps_answered_) {
        // The link has just been synchronized: the CAPS answer (on its way, or asked now)
        // says whether the board has frames.
        readback_waits_caps_ = true;
        readback_caps_tries_ = 0;
        readback_caps_ms_ = link_clock_.elapsed();
        if (caps_timer_.isActive() || caps_deferred_) {
            caps_timer_.stop();
            caps_deferred_ = false;
            ask_caps_for_readback();
        }
        return;
    }
    send(QStringLiteral("KIVO|PROJINFO"));
}

void OnlineLink::ask_caps_for_readback()
{
    ++readback_caps_tries_;
    readback_caps_ms_ = link_clock_.elapsed();
    send(QStringLiteral("KIVO|CAPS"), true);
}

void OnlineLink::send_image_requests()
{
    for (const ProjectReadback::PieceRequest& r : readback_.take_requests(link_clock_.elapsed()))
        if (!port_ || !write_bytes(compact::encode_frame(
                          {compact::ImageRequest, ProjectReadback::request_payload(r)})))
            return; // logged; what is not answered is asked again
}

void OnlineLink::check_readback()
{
    const qint64 now = link_clock_.elapsed();
    if (readback_waits_caps_) {
        if (now - readback_caps_ms_ <= CAPS_WAIT_MS)
            return;
        if (readback_caps_tries_ < CAPS_WAITS) {
            ask_caps_for_readback();
            return;
        }
        readback_waits_caps_ = false; // no answer: the text lines
        send(QStringLiteral("KIVO|PROJINFO"));
        return;
    }
    if (!readback_.frames())
        return;
    readback_.check_quiet(now, last_rx_ms_);
    send_image_requests();
}

void OnlineLink::handle_image_frame(const compact::Frame& frame)
{
    if (!readback_.active() || !readback_.frames())
        return; // a late answer to a transfer that is over
    const QByteArray& p = frame.payload;
    if (frame.type == compact::ErrorReply) {
        if (static_cast<std::uint8_t>(p[0]) == 1) {
            // The board's frames know no read-back: its text lines do.
            image_frames_missing_ = true;
            readback_.start();
            send(QStringLiteral("KIVO|PROJINFO"));
            return;
        }
        // Its command error: code, request, entry (2), the text form's word.
        if (readback_.handle_piece_refused(QString::fromLatin1(p.mid(4))) ==
            ProjectReadback::Outcome::Accepted) {
            send_image_requests();
            return;
        }
        _project_fail(readback_.message());
        return;
    }
    const bool info = p.size() >= 4 && p.left(4) == QByteArray(4, '\xFF');
    const bool had_info = readback_.progress().size > 0;
    const auto outcome = readback_.handle_piece(p);
    if (outcome == ProjectReadback::Outcome::Failed) {
        _project_fail(readback_.message());
        return;
    }
    if (outcome != ProjectReadback::Outcome::Accepted) {
        send_image_requests();
        return;
    }
    if (info && !had_info) {
        // The console shows the text line the frame stands for.
        Q_EMIT log(QStringLiteral("< KIVO|PROJINFO|1|%1|%2|%3")
                       .arg(readback_.expected_size())
                       .arg(readback_.expected_crc())
                       .arg(readback_.image_name()));
        set_status(QStringLiteral("ONLINE — recuperando proyecto %1 bytes…")
                       .arg(readback_.expected_size()));
    } else {
        set_status(QStringLiteral("ONLINE — recuperando proyecto %1/%2 bytes")
                       .arg(readback_.received())
                       .arg(readback_.expected_size()));
    }
    Q_EMIT projectProgress(readback_.progress());
    if (readback_.received() >= readback_.expected_size())
        chunk_timer_.start(); // checked and handed over outside the frame handling
    else
        send_image_requests();
}

} // namespace kivo

namespace kivo {

bool OnlineLink::subscription_available() const
{
    return port_ && frames_ && frame_catalog_ready_ &&
           capabilities_.contains(QStringLiteral("SUBSCRIBE"));
}

bool OnlineLink::subscribe(const QStringList& tags, int period_ms)
{
    if (!subscription_available())
        return false;
    std::vector<int> entries;
    for (const QString& tag : tags) {
        const auto it = frame_index_.constFind(tag);
        if (it == frame_index_.constEnd())
            return false;
        entries.push_back(it.value());
    }
    const std::optional<compact::Frame> frame =
        compact::subscribe_frame(frame_catalog_, entries, period_ms);
    if (!frame)
        return false;
    const QByteArray bytes = compact::encode_frame(*frame);
    clear_subscription();
    if (!write_bytes(bytes))
        return false;
    sub_tags_ = tags;
    sub_entries_ = std::move(entries);
    sub_period_ = period_ms;
    sub_request_ = bytes;
    sub_sent_ms_ = link_clock_.elapsed();
    sub_tries_ = 1;
    return true;
}

void OnlineLink::unsubscribe()
{
    if (sub_entries_.empty())
        return;
    const bool was_active = sub_acked_;
    clear_subscription();
    if (port_)
        write_bytes(compact::encode_frame(compact::unsubscribe_frame()));
    if (was_active)
        Q_EMIT subscriptionChanged(false);
}

void OnlineLink::clear_subscription()
{
    sub_tags_.clear();
    sub_entries_.clear();
    sub_period_ = 0;
    sub_acked_ = false;
    sub_request_.clear();
    sub_tries_ = 0;
    sub_last_sequence_.reset();
    samples_received_ = 0;
    samples_missed_ = 0;
}

void OnlineLink::resend_subscription()
{
    const qint64 now = link_clock_.elapsed();
    if (sub_acked_) {
        if (now - sub_heard_ms_ < std::max<qint64>(SAMPLES_LOST_MS, 4LL * sub_period_))
            return;
        // No sample for long: the board restarted (or dropped it); subscribed again.
        Q_EMIT log(QStringLiteral("KIVO: the board's samples stopped; subscribing again"));
        sub_acked_ = false;
        sub_tries_ = 0;
        sub_sent_ms_ = now - FRAME_LOST_MS;
    }
    if (now - sub_sent_ms_ < FRAME_LOST_MS)
        return;
    if (sub_tries_ >= COMMAND_FRAME_TRIES) {
        Q_EMIT log(QStringLiteral("KIVO: the board did not confirm the subscription"));
        clear_subscription();
        Q_EMIT subscriptionChanged(false);
        return;
    }
    // A damaged request is dropped without a word; subscribing again is harmless.
    ++sub_tries_;
    sub_sent_ms_ = link_clock_.elapsed();
    write_bytes(sub_request_);
}

bool OnlineLink::handle_subscription_frame(const compact::Frame& frame)
{
    if (frame.type == compact::SubscriptionSample) {
        if (!sub_acked_)
            return true; // an earlier subscription's, or before this one is confirmed
        const std::optional<compact::Sample> sample =
            compact::read_sample(frame, frame_catalog_, sub_entries_);
        if (!sample)
            return true;
        if (sub_last_sequence_)
            samples_missed_ += compact::missed_between(*sub_last_sequence_, sample->sequence);
        sub_last_sequence_ = sample->sequence;
        sub_heard_ms_ = link_clock_.elapsed();
        ++samples_received_;
        std::vector<TrendBoardSample> out;
        out.reserve(sample->values.size());
        for (size_t k = 0; k < sample->values.size(); ++k) {
            TrendBoardSample s;
            s.pen = static_cast<int>(k);
            s.board_ms = sample->board_ms;
            s.value = sample->values[k].value;
            s.forced = sample->values[k].forced;
            out.push_back(s);
        }
        Q_EMIT boardSamples(out);
        return true;
    }
    if (frame.type == compact::SubscribeAck) {
        const std::optional<compact::SubscribeReply> ack = compact::read_subscribe_ack(frame);
        if (ack && !sub_acked_ && !sub_entries_.empty() &&
            ack->entries == static_cast<int>(sub_entries_.size()) &&
            ack->period_ms == sub_period_) {
            sub_acked_ = true;
            sub_heard_ms_ = link_clock_.elapsed();
            sub_last_sequence_.reset(); // the board counts from 0 again
            Q_EMIT subscriptionChanged(true);
        }
        return true;
    }
    if (frame.type == compact::ErrorReply) {
        const std::optional<QString> error = compact::read_subscribe_error(frame);
        if (!error)
            return false;
        if (!sub_entries_.empty() && !sub_acked_) {
            Q_EMIT log(QStringLiteral("KIVO: the board refused the subscription: %1")
                           .arg(error->isEmpty() ? QStringLiteral("unknown request") : *error));
            clear_subscription();
            Q_EMIT subscriptionChanged(false);
        }
        return true;
    }
    return false;
}

} // namespace kivo
