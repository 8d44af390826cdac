#pragma once

// The engineering tool's side of the serial link to a board running the KIVO bridge: one
// serial port, line handling of the replies, the value and force maps, the firmware catalog
// check and the project read-back. Everything a monitor panel does that is not a widget or a
// message box; the panel (and kivoplc) drive it and turn its signals into what they show.
// Lives on one thread; the serial port is touched only from there.

#include "core/model/project.h"
#include "core/online/command_echo.h"
#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"
#include "core/online/online_value_map.h"
#include "core/online/project_readback.h"
#include "core/trend/trend_recorder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QSerialPort>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <optional>
#include <vector>

namespace kivo {

// The firmware state line: the catalog check of the open project against the board.
struct FirmwareState
{
    enum class Kind { Unverified, ReadingCatalog, Outdated, Synchronized };
    Kind kind = Kind::Unverified;
    QString text;
    QString style;       // Qt style sheet of the line
    QStringList missing; // project tags the firmware lacks, ascending
    int extra = 0;       // firmware names that are neither project tags nor "@" entries

    // The line for a link state; project_tags in project order.
    static FirmwareState evaluate(bool port_open, bool catalog_ready,
                                  const QStringList& project_tags,
                                  const QSet<QString>& firmware_tags);
};

// What the guard before WRITE, FORCE and UNFORCE of one tag decided.
enum class TagGuard {
    Allowed,
    Offline,        // no port open: refuse silently
    CatalogPending, // no ENGALL reply yet: a quiet ENGALL was sent; "Aún estoy verificando…"
    NotInFirmware,  // the board does not have that name: "Proyecto ≠ firmware"
};

// The result of write_tag, force_tag, unforce_tag and unforce_all.
enum class CommandOutcome {
    Sent,
    EmptyArgument,
    Offline,
    CatalogPending,
    NotInFirmware,
    SendFailed
};

// A board error outside a read-back, by the meaning the monitor gives it.
enum class BoardErrorKind {
    UnknownCommand, // "Firmware PLC antiguo"
    UnknownVar,     // "Variable no presente en firmware"
    Other,          // "El Arduino respondió: <message>"
};

// What the tool shows for an error code of the board that has a message of its own (the
// firmware's force pool is full: "FORCE_LIMIT"); empty for the other codes.
QString board_error_text(const QString& code);

// One entry as the board described it in an ENG line.
struct FirmwareEntry
{
    QString name;
    QString type;
    QString access;

    bool operator==(const FirmwareEntry&) const = default;
};

// One value report of a name: ENG lines carry the board's access, the acknowledgement
// replies do not (from_engineering_list false; the panel then shows the tag's own access).
struct TagReport
{
    QString name;
    QString type;
    QString access;
    QString value;
    bool forced = false;
    bool from_engineering_list = false;
};

enum class ConnectError { None, EmptyPort, LinkDisabled, OpenFailed };

class OnlineLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int POLL_MS = 40;
    static constexpr int CAPS_DELAY_MS = 70;
    static constexpr int ENGALL_DELAY_MS = 140;
    static constexpr int MIN_REFRESH_MS = 250;
    static constexpr int MAX_REFRESH_MS = 1500;
    static constexpr int WRITE_TIMEOUT_MS = 1000;
    // The bridge's lines are far shorter; text that runs past this without a line feed is
    // noise (a wrong baud rate, another device) and is dropped up to the next line feed.
    static constexpr qsizetype MAX_LINE_BYTES = 4096;
    // Until the board answers this connection's HELLO, HELLO is asked again this often: a
    // board that restarts when the port opens loses what arrives while its bootloader runs.
    static constexpr int HELLO_RETRY_MS = 250;
    // A request whose reply has not begun or gone on for this long is taken as lost.
    static constexpr int REPLY_LOST_MS = 3000;
    // A frame request whose reply has not begun for this long is sent again (the board
    // answers within a few milliseconds; a damaged request is dropped without a word).
    static constexpr int FRAME_LOST_MS = 300;
    // A command frame is sent at most this often before its reply is left to expire.
    static constexpr int COMMAND_FRAME_TRIES = 8;
    // A catalog or values request is sent again at most this often in a row without progress.
    static constexpr int FRAME_TRIES = 6;
    // CAPS asked again this often, this many times, before the catalog goes as text anyway.
    static constexpr int CAPS_WAIT_MS = 250;
    static constexpr int CAPS_WAITS = 8;
    // UNKNOWN_COMMAND answers before a CAPS answer that make the board one from before CAPS.
    static constexpr int CAPS_REFUSALS = 2;
    // A name every whole catalog reply in a row left out this often is forgotten: the board
    // prints every entry in every reply, so only a name damaged on the line goes missing
    // for good, while a real one hit by a damaged line comes back with the next reply.
    static constexpr int STALE_REPLIES = 3;
    // The firmware registers at most this many names, and a catalog reply (the ENG lines up
    // to ENDENG) is at most this many bytes: a board that sends more is not a KIVO bridge, and
    // the link ends with an error rather than grow without end.
    static constexpr qsizetype MAX_CATALOG_ENTRIES = 65534;
    static constexpr qint64 MAX_CATALOG_BYTES = 16LL * 1024 * 1024;

    explicit OnlineLink(QObject* parent = nullptr);
    ~OnlineLink() override;

    // max(250, min(1500, 180 + 12 x tags)).
    static int refresh_interval_for(int tag_count);

    // Shows a project: disconnects, empties every map and the read-back, sets the refresh
    // interval from its tag count. The project is not owned and must outlive its use here;
    // null means none (refresh every 250 ms, no project tags to check).
    void set_project(const Project* project);
    const Project* project() const { return project_; }

    // Goes ONLINE: opens the port (read time-out 0, write time-out 1 s), starts the timers and
    // the handshake. On failure error_text holds the system's text of a failed open.
    ConnectError connect_serial(const QString& port, int baud, QString* error_text = nullptr);
    // Goes OFFLINE; safe when already offline. An unfinished read-back ends silently.
    void disconnect_serial();
    bool is_open() const { return port_ != nullptr; }
    // Whether the board has answered this connection's HELLO. What arrives before that is
    // the rest of an earlier connection's reply and is dropped (plain sketch text is logged).
    bool synchronized() const { return synced_; }
    // Requests sent since the HELLO answer whose replies have not ended yet.
    int pending_replies();
    bool reply_pending() { return pending_replies() > 0; }
    // On (the default): the refresh timer and the ENGALL after an UNFORCE acknowledgement keep
    // asking. Off: nothing is sent unless asked for, so a one-shot client can leave the board
    // idle once the replies it waits for have ended.
    void set_automatic_requests(bool on);
    bool automatic_requests() const { return automatic_; }

    // Restarts the board on purpose: drops DTR (a close with HUPCL set) so that the next open
    // raises it again, as the first open after plugging the board in does. Blocks ~0.1 s.
    static bool restart_board(const QString& port, QString* error_text = nullptr);
    QString port_name() const { return port_name_; }
    int baud() const { return baud_; }

    // Writes the trimmed line plus a line feed; false when offline or on a write error
    // (logged as "KIVO TX error: …"; the link stays up). Logged as "> …" unless quiet.
    bool send(const QString& line, bool quiet = false);

    // The guard before WRITE, FORCE and UNFORCE; may send a quiet ENGALL.
    TagGuard ensure_firmware_tag(const QString& name);
    // True when forcing this name touches a physical output (project tag of area "Q"):
    // the panel asks "FORCE de salida" first.
    bool is_output_tag(const QString& name) const;

    CommandOutcome write_tag(const QString& name, const QString& value);
    CommandOutcome force_tag(const QString& name, const QString& value);
    CommandOutcome unforce_tag(const QString& name);
    // "KIVO|UNFORCEALL"; no tag guard.
    CommandOutcome unforce_all();
    // Restarts the program on the board: warm keeps the retentive values, cold clears them
    // first. The board answers "RESTARTACK", then resets; the link synchronises again by
    // itself. Refused (NotInFirmware) when CAPS does not list RESTART.
    CommandOutcome restart_program(bool cold);
    bool restart_available() const { return capabilities_.contains(QStringLiteral("RESTART")); }

    // Starts the project read-back on the open link; false when offline.
    bool request_project_archive();
    // Abandons a running read-back without a message; polling resumes.
    void cancel_project_archive();
    ReadbackProgress readback_progress() const { return readback_.progress(); }

    const QMap<QString, QString>& values() const { return values_; }
    const QMap<QString, bool>& forces() const { return forces_; }
    const QMap<QString, bool>& forceable() const { return forceable_; }
    const QSet<QString>& firmware_tags() const { return firmware_tags_; }
    const QSet<QString>& capabilities() const { return capabilities_; }
    bool firmware_catalog_ready() const { return catalog_ready_; }
    // Entries in the order the board first reported them since the port was opened.
    const std::vector<FirmwareEntry>& firmware_entries() const { return entries_; }
    // ENGALL replies ended since the port was opened, and the names of the last one in its
    // order. The first reply after opening may be the tail of an earlier connection's, so a
    // client that must show the whole catalog compares two replies in a row.
    int catalog_replies() const { return catalog_replies_; }
    const QStringList& last_catalog() const { return last_catalog_; }
    void request_catalog() { request_engall(false); }

    // On (the default): with a board whose CAPS lists FRAMES, the catalog comes once as
    // frames and each refresh is one frame reply of packed values; the maps, signals and
    // replies are what an ENGALL reply gives. Off, or with a board without FRAMES: ENGALL.
    // Takes effect at the next connect.
    void set_compact_frames(bool on) { frames_allowed_ = on; }
    // Whether this connection refreshes through frames.
    bool compact_frames() const { return frames_; }
    // Whether the board's catalog came as frames: from then on WRITE, FORCE and UNFORCE go
    // as frames too (as text lines before).
    bool frame_catalog_ready() const { return frame_catalog_ready_; }
    // On (the default): with frames, each refresh asks only for what changed since the last
    // values reply taken whole; a board without that answers with every value. Takes effect
    // at the next connect.
    void set_changed_only(bool on) { changes_allowed_ = on; }
    // Values replies taken whole since the port was opened: with every entry, and with only
    // what changed.
    int whole_value_replies() const { return whole_value_replies_; }
    int changed_value_replies() const { return changed_value_replies_; }
    // Entries the last values reply taken whole carried (all of them for a whole one).
    int last_reply_entries() const { return last_reply_entries_; }
    // Frames dropped as damaged since the port was opened.
    int damaged_frames() const { return splitter_.damaged(); }
    // Whether any protocol line ("KIVO|…") came from the board since the port was opened:
    // a board that does that runs the link, however slowly it answers.
    bool heard_protocol() const { return protocol_lines_ > 0; }
    QString device_name() const { return device_name_; }
    // Bytes written to and read from the port since it was opened.
    qint64 bytes_sent() const { return bytes_sent_; }
    qint64 bytes_received() const { return bytes_received_; }
    QString status_text() const { return status_; }
    // Why the link ended itself (a board beyond the catalog limits); empty otherwise. Kept
    // until the next connect.
    QString link_error() const { return link_error_; }
    FirmwareState firmware_state() const;
    OnlineValueMap value_map() const;
    int refresh_interval() const { return refresh_timer_.interval(); }

    // Reads and handles what the port holds (the 40 ms poll and readyRead both land here).
    void poll_serial();

    // Subscriptions (boards whose CAPS lists SUBSCRIBE, on a frame connection once the frame
    // catalog is in): the board samples up to compact::kMaxSubscribed tags itself every
    // period_ms and stamps each sample with its own clock; they arrive as boardSamples, pen
    // = place in `tags`. The ordinary refresh goes on as before (the samples take a small
    // share of the line). A new subscribe replaces the last one. False, and nothing sent,
    // when the board lacks it, a tag is not in its catalog, or the list or period is out of
    // range; a subscription the board refuses ends with subscriptionChanged(false).
    bool subscription_available() const;
    bool subscribe(const QStringList& tags, int period_ms);
    // A confirmed subscription whose samples stop for this long (or four periods, if longer)
    // is asked for again: a board that restarted has forgotten it.
    static constexpr int SAMPLES_LOST_MS = 1000;
    // Ends it (sends the request when the port is open); safe without one.
    void unsubscribe();
    bool subscribed() const { return !sub_entries_.empty(); }
    // The board acknowledged it: samples are taken from then on.
    bool subscription_confirmed() const { return sub_acked_; }
    const QStringList& subscribed_tags() const { return sub_tags_; }
    int subscription_period() const { return sub_period_; }
    // Since the subscription began: samples taken, and sample times the board could not send
    // (seen as jumps of its sequence number).
    qint64 samples_received() const { return samples_received_; }
    qint64 samples_missed() const { return samples_missed_; }

Q_SIGNALS:
    // One console line.
    void log(const QString& line);
    void onlineChanged(bool online);
    // The online value map: once per complete ENGALL reply, after every acknowledgement that
    // carries a value, and with online false when the link closes.
    void stateChanged(const kivo::OnlineValueMap& state);
    void statusChanged(const QString& text);
    // The firmware state line should be shown again (firmware_state()).
    void firmwareStateChanged();
    // An ENGALL reply ended (the catalog is ready).
    void catalogReceived();
    // A name's value arrived; the panel updates the row of a project tag.
    void tagReported(const kivo::TagReport& report);
    // Every received line, split at "|", after its own handling.
    void lineReceived(const QStringList& fields);
    // An ERR reply outside a read-back.
    void boardError(kivo::BoardErrorKind kind, const QString& message);
    // A WRITE or FORCE sent by write_tag or force_tag was answered (or not): confirmed when
    // the acknowledgement echoes the name and the value sent. Otherwise the echoed value is
    // not taken, the text is logged (an ERR answer has its own boardError) and the board's
    // values are read again (one ENGALL).
    void commandEchoed(const kivo::CommandEcho& echo);
    // The board acknowledged a restart and resets now.
    void programRestarting(bool cold);
    // "KIVO|INFO|<kind>|<detail>": something the board reports once, unasked.
    void boardInfo(const QString& kind, const QString& detail);
    void projectArchiveReceived(const QByteArray& project_json, const QString& name);
    void projectArchiveFailed(const QString& message);
    void projectProgress(const kivo::ReadbackProgress& progress);
    // One sample of the subscription: a value per subscribed tag, all with the same stamp.
    void boardSamples(const std::vector<kivo::TrendBoardSample>& samples);
    // The board confirmed the subscription (true), or refused or ended it (false).
    void subscriptionChanged(bool active);

private:
    // What the reply to one request looks like: the line that ends it, the lines of its list.
    struct Expected
    {
        QString end;  // reply word that ends it
        QString item; // word of its list lines, empty for a one-line reply
        QString name; // the name a one-line reply carries, empty when none
        qint64 sent_ms = 0;
        bool verify = false; // a WRITE or FORCE whose acknowledgement echoes what was sent
        QString value;       // its value as sent
    };
    static std::optional<Expected> expected_reply(const QString& line);
    void track_reply(const QStringList& f);
    void expire_lost_replies();
    // A WRITE or FORCE answered by the fields f (none: lost): the echo check, its signal and,
    // when not confirmed, the log line and a new ENGALL. True when confirmed.
    bool confirm_command(const Expected& asked, const QStringList* f);
    // ENGALL from the link itself: deferred until the HELLO answer, skipped while one is still
    // outstanding or when automatic requests are off (unless forced by the guard).
    void request_engall(bool automatic);
    void on_synchronized();
    void close_port(QSerialPort* serial);
    // Handles every complete line of the receive text.
    void take_lines();
    void handle_line(const QString& line);
    void note_overlong_line();
    void handle_eng(const QStringList& f);
    // The compact form: one request frame, what came back.
    bool send_frame(compact::FrameType type);
    // Writes and waits for the bytes to leave; a failure is logged as "KIVO TX error: …".
    // Needs an open port; false also when the wait closed it.
    bool write_bytes(const QByteArray& data);
    void handle_frame(const compact::Frame& frame);
    // A subscription's sample, acknowledgement or refusal; false for any other frame.
    bool handle_subscription_frame(const compact::Frame& frame);
    void resend_subscription();
    void clear_subscription();
    // WRITE, FORCE or UNFORCE as a frame (the line's reply expected as if it had gone);
    // false when it cannot go so and the line goes as text.
    bool send_command_frame(compact::FrameType type, const QString& name, const QString& value,
                            const QString& line);
    void handle_command_reply(const compact::CommandReply& reply);
    void resend_command_frames();
    void retry_frames();
    // The frame request again once the line is quiet after a spoiled or missing reply.
    void resend_frames();
    void reset_frames();
    // Logs the reason, keeps it as link_error() and goes OFFLINE.
    void fail_link(const QString& message);
    // A name the value maps may take: one of the catalog, or room for one more.
    bool may_hold(const QString& name) const;
    void reindex_entries();
    void forget_stale_names();
    void handle_value_reply(const QString& command, const QStringList& f);
    void handle_error_reply(const QStringList& f);
    void on_port_error(QSerialPort::SerialPortError error);
    void set_status(const QString& text);
    void emit_state(bool online);
    void clear_link_state();
    void _request_next_project_chunk();
    void _project_fail(const QString& message);
    void restart_refresh();
    void begin_handshake();
    // The read-back's first request: through frames when the board has them (on a link just
    // synchronized its CAPS answer is awaited first), else "KIVO|PROJINFO".
    void begin_readback(bool fresh_link);
    void ask_caps_for_readback();
    void send_image_requests();
    void handle_image_frame(const compact::Frame& frame);
    // CAPS asked again, lost pieces asked again (from poll_serial).
    void check_readback();
    // Polling again once a read-back ended, the catalog it held back included.
    void resume_after_readback();
    // The tag guard, then the line (logged); the outcome of the command.
    CommandOutcome send_for_tag(const QString& name, const QString& line);
    CommandOutcome send_tag_value(const QString& word, const QString& name, const QString& value);
    QStringList project_tag_names() const;

    const Project* project_ = nullptr;
    QSerialPort* port_ = nullptr;
    QString port_name_;
    int baud_ = 115200;
    QByteArray rx_;
    bool rx_discarding_ = false; // inside an overlong line: drop up to the next line feed
    QString status_ = QStringLiteral("OFFLINE");
    QString device_name_;

    QMap<QString, QString> values_;
    QMap<QString, bool> forces_;
    QMap<QString, bool> forceable_;
    QSet<QString> firmware_tags_;
    std::vector<FirmwareEntry> entries_;
    QHash<QString, size_t> entry_index_; // name → position in entries_
    qint64 reply_bytes_ = 0;             // of the ENG lines since the last ENDENG
    QString link_error_;
    QSet<QString> capabilities_;
    bool catalog_ready_ = false;
    QStringList reply_names_; // ENG names since the last ENDENG
    // Whole replies in a row that left a name out. A name damaged on the line is reported
    // once and never again; after STALE_REPLIES replies without it, it is forgotten.
    QHash<QString, int> missed_replies_;
    QStringList last_catalog_;
    int catalog_replies_ = 0;
    int protocol_lines_ = 0;
    bool eng_since_handover_ = false;
    bool in_poll_ = false;
    bool synced_ = false;
    bool automatic_ = true;
    bool caps_deferred_ = false;
    // The handshake's catalog waits for the CAPS answer: as frames, a damaged part does not
    // spoil it whole.
    bool caps_answered_ = false;
    int caps_waits_ = 0;
    int caps_refusals_ = 0; // UNKNOWN_COMMAND answers before the CAPS answer
    int caps_without_frames_ = 0; // clean CAPS answers without FRAMES
    int caps_damaged_ = 0;        // CAPS answers with a character no capability has
    bool catalog_waits_for_caps_ = false; // the handshake's catalog waits for the CAPS answer
    bool engall_deferred_ = false;
    bool projinfo_deferred_ = false;
    std::deque<Expected> pending_;
    std::optional<Expected> answered_;   // the WRITE or FORCE the line being handled answers
    std::optional<CommandEcho> refused_; // the one the ERR line being handled refuses
    QElapsedTimer link_clock_;
    qint64 last_line_ms_ = 0;
    qint64 bytes_sent_ = 0;
    qint64 bytes_received_ = 0;
    ProjectReadback readback_;
    bool readback_waits_caps_ = false; // the read-back's form waits for the CAPS answer
    int readback_caps_tries_ = 0;
    qint64 readback_caps_ms_ = 0;
    bool image_frames_missing_ = false; // the board's frames have no read-back
    bool catalog_after_readback_ = false; // a catalog asked for during a read-back
    qint64 last_rx_ms_ = 0;               // when bytes last came from the board

    bool frames_allowed_ = true;
    bool frames_ = false; // this connection refreshes through frames
    compact::StreamSplitter splitter_;
    compact::CatalogReader catalog_reader_;
    compact::Catalog frame_catalog_;
    bool frame_catalog_ready_ = false;
    compact::ValuesReader values_reader_{frame_catalog_};
    // The frame reply being waited for (CatalogRequest or ValuesRequest), 0 for none.
    std::uint8_t frame_wait_ = 0;
    int frame_retries_ = 0; // requests sent again in a row without progress
    bool frame_spoiled_ = false; // the reply being waited for lost a frame
    qint64 frame_sent_ms_ = 0;
    // Command frames not answered yet, oldest first: sent again while their reply is missing
    // (a damaged request or reply is dropped without a word). A write is idempotent by value.
    struct CommandFrame
    {
        compact::FrameType type;
        int index = 0;
        QByteArray bytes;
        qint64 sent_ms = 0;
        int tries = 1;
    };
    std::deque<CommandFrame> command_frames_;
    QHash<QString, int> frame_index_; // name → place in frame_catalog_

    QStringList sub_tags_;
    std::vector<int> sub_entries_; // frame catalog places, empty without a subscription
    int sub_period_ = 0;
    bool sub_acked_ = false;
    QByteArray sub_request_;
    qint64 sub_sent_ms_ = 0;
    qint64 sub_heard_ms_ = 0; // the last sample, or the acknowledgement
    int sub_tries_ = 0;
    std::optional<std::uint8_t> sub_last_sequence_;
    qint64 samples_received_ = 0;
    qint64 samples_missed_ = 0;
    // Changed-only refreshes.
    void take_changes_frame(const compact::Frame& frame);
    void take_frame_values(const std::vector<compact::EntryValue>& values);
    void reset_changes();
    bool changes_allowed_ = true;
    bool changes_refused_ = false;     // this board answers ChangesRequest with an error
    std::uint16_t changes_acked_ = 0;  // the token of the last values reply taken whole
    std::uint16_t changes_token_ = 0;  // of the request being answered
    std::vector<compact::RawValue> changes_base_; // what that reply left
    compact::ChangesReader changes_reader_{frame_catalog_};
    int whole_value_replies_ = 0;
    int changed_value_replies_ = 0;
    int last_reply_entries_ = 0;

    QTimer poll_timer_;
    QTimer refresh_timer_;
    QTimer caps_timer_;
    QTimer engall_timer_;
    QTimer chunk_timer_;
    QTimer hello_timer_;
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::TagReport)
Q_DECLARE_METATYPE(kivo::BoardErrorKind)
Q_DECLARE_METATYPE(kivo::CommandEcho)
