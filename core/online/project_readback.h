#pragma once

// Reading the project image back from a board: the state of one transfer and its checks.
// No I/O here; OnlineLink feeds it the PROJINFO, PROJDATA and ERR replies and sends the
// requests it asks for, so exactly one PROJREAD is outstanding at a time.

#include "core/model/project.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace kivo {

struct ReadbackProgress
{
    enum class Phase {
        Idle,         // no transfer
        Requested,    // PROJINFO sent, no answer yet
        Transferring, // size known, PROJREAD/PROJDATA pairs running
    };
    Phase phase = Phase::Idle;
    qint64 received = 0;
    qint64 size = 0; // 0 until the PROJINFO reply arrived
    // Time since the transfer started or the last reply of it arrived: a board that never
    // answers shows up here, since the transfer itself has no time-out.
    qint64 ms_since_reply = 0;
};

class ProjectReadback
{
public:
    static constexpr int CHUNK_BYTES = 40;
    static constexpr qint64 MAX_IMAGE_BYTES = 200000;
    static constexpr int PACE_MS = 5;
    // Ceiling on the decompressed project, so a hostile image cannot exhaust memory.
    static constexpr qint64 MAX_PROJECT_BYTES = 64LL * 1024 * 1024;
    static constexpr const char* DEFAULT_NAME = "Proyecto_recuperado";

    enum class Outcome {
        Ignored,  // no transfer active, or too few fields
        Accepted, // stored; continue with next()
        Failed,   // the transfer is over; message() says why
    };

    struct Step
    {
        enum class Kind {
            None,      // no transfer active
            Request,   // send "KIVO|PROJREAD|<offset>|40"
            Delivered, // checked and decompressed: data and name
            Failed,    // message
        };
        Kind kind = Kind::None;
        qint64 offset = 0;
        QByteArray data;
        QString name;
        QString message;
    };

    // Starts a transfer from the beginning (any earlier one is forgotten).
    void start();
    // Forgets any transfer without a message (port opened or closed, project set).
    void reset();

    bool active() const { return active_; }
    ReadbackProgress progress() const;
    qint64 received() const { return bytes_.size(); }
    qint64 expected_size() const { return expected_size_; }
    qint64 expected_crc() const { return expected_crc_; }
    // The device name the board gave with the size (empty until then).
    QString image_name() const { return name_; }

    // "KIVO|PROJINFO|1|<size>|<crc>|<device>" split at "|".
    Outcome handle_info(const QStringList& fields);
    // "KIVO|PROJDATA|<offset>|<hex>" split at "|".
    Outcome handle_data(const QStringList& fields);
    // An ERR reply while active; the message is fields 3 onward joined by "|".
    Outcome handle_error(const QString& message);

    // Continue or finish: the next request, or the checked result once all bytes are in.
    // Delivered and Failed end the transfer.
    Step next();

    // The failure message of the last Failed outcome or step.
    QString message() const { return message_; }

    // ---- Through frames (both ends have them) ----
    // The image then comes as checksummed pieces of raw bytes, a few asked for ahead. A piece
    // damaged on the line is dropped by the frame check and asked for again; the image as a
    // whole is checked as the text form's is (size, CRC-32, inflation).
    static constexpr int FRAME_PIECE_BYTES = 240;
    static constexpr int MIN_FRAME_PIECE_BYTES = 16;
    static constexpr int FRAME_WINDOW = 2;
    // A request whose answer has not come while the line was quiet this long is taken as lost.
    static constexpr int FRAME_LOST_MS = 150;
    // Quiet spells in a row, without any piece taken, after which nothing more is asked (the
    // transfer then waits, as one through text lines does, for the user to give up).
    static constexpr int FRAME_QUIET_TRIES = 20;

    // One request frame to send: the image's size, CRC and name (info), or a piece.
    struct PieceRequest
    {
        bool info = false;
        qint64 offset = 0;
        int count = 0;

        bool operator==(const PieceRequest&) const = default;
    };

    // From now on this transfer goes through frames (after start()).
    void use_frames();
    bool frames() const { return active_ && frames_; }
    // The payload of the board's image piece frame: the info, or a piece.
    Outcome handle_piece(const QByteArray& payload);
    // The board refused a piece request with this word: PROJECT_RANGE is taken as the answer
    // to a damaged request, asked again (Accepted); any other ends the transfer as
    // handle_error() does.
    Outcome handle_piece_refused(const QString& word);
    // A frame was damaged on the line: the pieces asked for get smaller.
    void piece_damaged();
    // The line has been quiet since `quiet_since_ms`: every request still unanswered is lost.
    void check_quiet(qint64 now_ms, qint64 quiet_since_ms);
    // The requests to send now: the lost ones again, then new ones up to the window.
    std::vector<PieceRequest> take_requests(qint64 now_ms);
    // Bytes asked for per piece now (shrinks on a damaged line, grows back on a clean one).
    int piece_bytes() const { return piece_; }
    // The request frame's payload.
    static QByteArray request_payload(const PieceRequest& r);

    static std::uint32_t crc32_of(const QByteArray& data);
    // Inflates one complete zlib stream; false with a reason when it is not one.
    static bool inflate_zlib(const QByteArray& compressed, QByteArray* out, QString* error,
                             qint64 limit = MAX_PROJECT_BYTES);

    // Builds the project from the delivered bytes as the project file does (UTF-8 JSON, then
    // the tolerant record rebuild), with the keys of branch records back in the editor's
    // order, so saving it gives the file the image was made from; false with the parser's or
    // the model's text otherwise.
    static bool build_project(const QByteArray& project_json, Project* out, QString* error);

private:
    Outcome fail(const QString& message);
    Outcome handle_info_payload(const QByteArray& payload);
    void merge_ahead();

    struct Asked
    {
        PieceRequest request;
        std::uint64_t seq = 0; // the order it was sent in
        qint64 sent_ms = 0;
    };
    bool frames_ = false;
    std::deque<Asked> asked_;                   // unanswered, oldest first
    std::deque<PieceRequest> again_;            // lost, to be asked again, in offset order
    std::map<qint64, QByteArray> ahead_;        // pieces taken beyond the received bytes
    qint64 next_offset_ = 0;                    // the first byte never asked for
    std::uint64_t seq_ = 0;
    int piece_ = FRAME_PIECE_BYTES;
    int board_piece_ = FRAME_PIECE_BYTES;       // the most the board sends per piece
    int quiet_tries_ = 0;
    int refusals_ = 0; // PROJECT_RANGE answers in a row
    bool info_to_ask_ = false;

    bool active_ = false;
    bool info_received_ = false;
    qint64 expected_size_ = 0;
    qint64 expected_crc_ = 0;
    QByteArray bytes_;
    QString name_;
    QString message_;
    QElapsedTimer since_reply_;
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::ReadbackProgress)
