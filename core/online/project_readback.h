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
