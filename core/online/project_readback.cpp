#include "core/online/project_readback.h"

#include "core/model/json.h"
#include "core/model/operand_grammar.h"

#include <zlib.h>

#include <algorithm>

namespace kivo {

namespace {

int hex_digit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Two digits per byte, either letter case, nothing else.
bool decode_hex(const QString& text, QByteArray* out)
{
    if (text.size() % 2 != 0)
        return false;
    out->clear();
    out->reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->append(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

} // namespace

void ProjectReadback::start()
{
    reset();
    active_ = true;
    since_reply_.start();
}

void ProjectReadback::reset()
{
    active_ = false;
    info_received_ = false;
    expected_size_ = 0;
    expected_crc_ = 0;
    bytes_.clear();
    name_.clear();
    since_reply_.invalidate();
    frames_ = false;
    asked_.clear();
    again_.clear();
    ahead_.clear();
    next_offset_ = 0;
    piece_ = FRAME_PIECE_BYTES;
    board_piece_ = FRAME_PIECE_BYTES;
    quiet_tries_ = 0;
    refusals_ = 0;
    info_to_ask_ = false;
}

ReadbackProgress ProjectReadback::progress() const
{
    ReadbackProgress p;
    if (!active_)
        return p;
    p.phase =
        info_received_ ? ReadbackProgress::Phase::Transferring : ReadbackProgress::Phase::Requested;
    p.received = bytes_.size();
    p.size = expected_size_;
    p.ms_since_reply = since_reply_.isValid() ? since_reply_.elapsed() : 0;
    return p;
}

ProjectReadback::Outcome ProjectReadback::fail(const QString& message)
{
    reset();
    message_ = message;
    return Outcome::Failed;
}

ProjectReadback::Outcome ProjectReadback::handle_info(const QStringList& fields)
{
    // A second PROJINFO reply (to a request made before a restart) must not start a second
    // chain of requests beside the running one.
    if (!active_ || fields.size() < 6 || info_received_ || frames_)
        return Outcome::Ignored;
    since_reply_.start();
    bool size_ok = false;
    bool crc_ok = false;
    const qint64 size = fields[3].toLongLong(&size_ok, 10);
    const qint64 crc = fields[4].toLongLong(&crc_ok, 10);
    if (!size_ok || !crc_ok)
        return fail(QStringLiteral("Respuesta PROJINFO inválida."));
    if (size <= 0 || size > MAX_IMAGE_BYTES)
        return fail(QStringLiteral("Tamaño de imagen inválido: %1 bytes.").arg(size));
    expected_size_ = size;
    expected_crc_ = crc;
    name_ = fields.mid(5).join(QLatin1Char('|'));
    bytes_.clear();
    info_received_ = true;
    return Outcome::Accepted;
}

ProjectReadback::Outcome ProjectReadback::handle_data(const QStringList& fields)
{
    // Before the size is known a piece can only be a late reply to an earlier transfer.
    if (!active_ || fields.size() < 4 || !info_received_ || frames_)
        return Outcome::Ignored;
    since_reply_.start();
    bool offset_ok = false;
    const qint64 offset = fields[2].toLongLong(&offset_ok, 10);
    QByteArray piece;
    // An empty piece would make the same request forever, and a piece past the announced
    // size would let a board lie about the size: both are malformed blocks.
    if (!offset_ok || !decode_hex(fields[3], &piece) || piece.isEmpty() ||
        piece.size() > CHUNK_BYTES)
        return fail(QStringLiteral("Bloque PROJDATA inválido."));
    if (offset != bytes_.size())
        return fail(QStringLiteral("Bloque fuera de secuencia: recibido %1, esperado %2.")
                        .arg(offset)
                        .arg(bytes_.size()));
    if (bytes_.size() + piece.size() > expected_size_)
        return fail(QStringLiteral("Bloque PROJDATA inválido."));
    bytes_.append(piece);
    return Outcome::Accepted;
}

ProjectReadback::Outcome ProjectReadback::handle_error(const QString& message)
{
    if (!active_)
        return Outcome::Ignored;
    if (message.contains(QLatin1String("NO_PROJECT_IMAGE")))
        return fail(QStringLiteral(
            "El firmware responde ONLINE, pero no contiene una copia recuperable del proyecto. "
            "Compílalo con “Guardar proyecto dentro del firmware” habilitado."));
    if (message.contains(QLatin1String("UNKNOWN_COMMAND")))
        return fail(QStringLiteral("Ese firmware es anterior a la función de recuperación de "
                                   "proyecto. No es posible reconstruir Ladder/ST desde el "
                                   "binario antiguo."));
    return fail(QStringLiteral("El PLC respondió: ") + message);
}

ProjectReadback::Step ProjectReadback::next()
{
    Step step;
    if (!active_ || !info_received_)
        return step;
    if (bytes_.size() < expected_size_) {
        if (frames_)
            return step; // the pieces are asked for by take_requests()
        step.kind = Step::Kind::Request;
        step.offset = bytes_.size();
        return step;
    }
    step.kind = Step::Kind::Failed;
    if (static_cast<qint64>(crc32_of(bytes_)) != expected_crc_) {
        fail(QStringLiteral("CRC incorrecto al recuperar el proyecto. Reintenta la descarga."));
        step.message = message_;
        return step;
    }
    QByteArray project;
    QString error;
    if (!inflate_zlib(bytes_, &project, &error)) {
        fail(QStringLiteral("No se pudo descomprimir la imagen del proyecto: ") + error);
        step.message = message_;
        return step;
    }
    step.kind = Step::Kind::Delivered;
    step.data = project;
    step.name = name_.isEmpty() ? QString::fromLatin1(DEFAULT_NAME) : name_;
    reset();
    return step;
}

namespace {

std::uint32_t u32_at(const QByteArray& p, qsizetype at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<std::uint8_t>(p[at + k]);
    return v;
}

constexpr std::uint32_t INFO_OFFSET = 0xFFFFFFFFu;

} // namespace

void ProjectReadback::use_frames()
{
    if (!active_)
        return;
    frames_ = true;
    info_to_ask_ = !info_received_;
}

QByteArray ProjectReadback::request_payload(const PieceRequest& r)
{
    QByteArray p;
    if (r.info)
        return p;
    for (int k = 0; k < 4; ++k)
        p.append(static_cast<char>((static_cast<std::uint64_t>(r.offset) >> (8 * k)) & 0xFF));
    p.append(static_cast<char>(r.count));
    return p;
}

ProjectReadback::Outcome ProjectReadback::handle_info_payload(const QByteArray& payload)
{
    if (info_received_)
        return Outcome::Ignored; // the answer to a request sent again
    since_reply_.start();
    // offset (4), format version 1, size (4), CRC-32 (4), device name
    if (payload.size() < 13 || payload[4] != 1)
        return fail(QStringLiteral("Respuesta PROJINFO inválida."));
    const qint64 size = u32_at(payload, 5);
    if (size <= 0 || size > MAX_IMAGE_BYTES)
        return fail(QStringLiteral("Tamaño de imagen inválido: %1 bytes.").arg(size));
    expected_size_ = size;
    expected_crc_ = u32_at(payload, 9);
    name_ = QString::fromUtf8(payload.mid(13));
    bytes_.clear();
    info_received_ = true;
    quiet_tries_ = 0;
    std::erase_if(asked_, [](const Asked& a) { return a.request.info; });
    return Outcome::Accepted;
}

ProjectReadback::Outcome ProjectReadback::handle_piece(const QByteArray& payload)
{
    if (!frames())
        return Outcome::Ignored;
    if (payload.size() < 4)
        return fail(QStringLiteral("Bloque PROJDATA inválido."));
    const std::uint32_t offset = u32_at(payload, 0);
    if (offset == INFO_OFFSET)
        return handle_info_payload(payload);
    const auto at = std::find_if(asked_.begin(), asked_.end(), [&](const Asked& a) {
        return !a.request.info && a.request.offset == offset;
    });
    // Not asked for, or already taken (the answer to a copy asked again).
    if (!info_received_ || at == asked_.end())
        return Outcome::Ignored;
    since_reply_.start();
    const PieceRequest asked = at->request;
    // The answer to an earlier, larger request of the same offset (asked again smaller since)
    // is the image's bytes there all the same: what was asked now is taken of it.
    const QByteArray data = payload.mid(4, asked.count);
    if (data.isEmpty())
        return fail(QStringLiteral("Bloque PROJDATA inválido."));
    if (offset + data.size() > expected_size_)
        return fail(QStringLiteral("Bloque PROJDATA inválido."));
    quiet_tries_ = 0;
    refusals_ = 0;
    // Answers come in the order asked: what was asked before this one and is unanswered
    // was lost on the line (the request or its answer).
    std::vector<PieceRequest> lost;
    for (auto it = asked_.begin(); it != at; ++it)
        lost.push_back(it->request);
    asked_.erase(asked_.begin(), std::next(at));
    if (data.size() < asked.count) {
        // The board sends smaller pieces: the rest is asked for again, and pieces as large
        // as this one from now on.
        lost.push_back({false, asked.offset + data.size(), asked.count - int(data.size())});
        board_piece_ = std::max(1, int(data.size()));
    }
    for (const PieceRequest& r : lost) {
        if (r.info) {
            info_to_ask_ = true;
            continue;
        }
        const auto pos = std::find_if(again_.begin(), again_.end(), [&](const PieceRequest& a) {
            return a.offset > r.offset;
        });
        again_.insert(pos, r);
    }
    if (offset == bytes_.size()) {
        bytes_.append(data);
        merge_ahead();
    } else {
        ahead_[offset] = data;
    }
    // A clean piece: larger ones again, up to what the board sends.
    piece_ = std::min(board_piece_, piece_ + MIN_FRAME_PIECE_BYTES);
    return Outcome::Accepted;
}

void ProjectReadback::merge_ahead()
{
    for (auto it = ahead_.find(bytes_.size()); it != ahead_.end(); it = ahead_.find(bytes_.size())) {
        bytes_.append(it->second);
        ahead_.erase(it);
    }
}

ProjectReadback::Outcome ProjectReadback::handle_piece_refused(const QString& word)
{
    if (!frames())
        return Outcome::Ignored;
    // No request of this transfer lies outside the image: a refusal of its range answers one
    // damaged on the way (the oldest unanswered, as answers come in order), asked again. A
    // board that keeps refusing ends the transfer with its word.
    if (word == QLatin1String("PROJECT_RANGE") && info_received_ && !asked_.empty() &&
        ++refusals_ <= FRAME_QUIET_TRIES) {
        const PieceRequest r = asked_.front().request;
        asked_.pop_front();
        const auto pos = std::find_if(again_.begin(), again_.end(),
                                      [&](const PieceRequest& a) { return a.offset > r.offset; });
        again_.insert(pos, r);
        return Outcome::Accepted;
    }
    return handle_error(word);
}

void ProjectReadback::piece_damaged()
{
    if (frames())
        piece_ = std::max(MIN_FRAME_PIECE_BYTES, piece_ / 2);
}

void ProjectReadback::check_quiet(qint64 now_ms, qint64 quiet_since_ms)
{
    if (!frames() || asked_.empty() || quiet_tries_ >= FRAME_QUIET_TRIES)
        return;
    if (now_ms - std::max(quiet_since_ms, asked_.back().sent_ms) <= FRAME_LOST_MS)
        return;
    ++quiet_tries_;
    for (const Asked& a : asked_) {
        if (a.request.info) {
            info_to_ask_ = true;
            continue;
        }
        const auto pos = std::find_if(again_.begin(), again_.end(), [&](const PieceRequest& r) {
            return r.offset > a.request.offset;
        });
        again_.insert(pos, a.request);
    }
    asked_.clear();
}

std::vector<ProjectReadback::PieceRequest> ProjectReadback::take_requests(qint64 now_ms)
{
    std::vector<PieceRequest> out;
    if (!frames())
        return out;
    if (!info_received_) {
        if (info_to_ask_) {
            info_to_ask_ = false;
            const PieceRequest r{true, 0, 0};
            asked_.push_back({r, ++seq_, now_ms});
            out.push_back(r);
        }
        return out;
    }
    while (asked_.size() < size_t(FRAME_WINDOW)) {
        PieceRequest r;
        if (!again_.empty()) {
            PieceRequest& a = again_.front();
            r.offset = a.offset;
            r.count = std::min(a.count, piece_);
            if (r.count == a.count) {
                again_.pop_front();
            } else {
                a.offset += r.count;
                a.count -= r.count;
            }
        } else if (next_offset_ < expected_size_) {
            r.offset = next_offset_;
            r.count = int(std::min<qint64>(piece_, expected_size_ - next_offset_));
            next_offset_ += r.count;
        } else {
            break;
        }
        asked_.push_back({r, ++seq_, now_ms});
        out.push_back(r);
    }
    return out;
}

std::uint32_t ProjectReadback::crc32_of(const QByteArray& data)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.constData()),
                  static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

bool ProjectReadback::inflate_zlib(const QByteArray& compressed, QByteArray* out, QString* error,
                                   qint64 limit)
{
    z_stream zs{};
    int rc = inflateInit(&zs);
    if (rc != Z_OK) {
        *error = QStringLiteral("Error %1 while preparing to decompress data").arg(rc);
        return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    QByteArray result;
    char buffer[16384];
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            *error = QStringLiteral("Error %1 while decompressing data: %2")
                         .arg(rc)
                         .arg(QString::fromLatin1(zs.msg ? zs.msg : zError(rc)));
            inflateEnd(&zs);
            return false;
        }
        result.append(buffer, static_cast<qsizetype>(sizeof buffer - zs.avail_out));
        if (result.size() > limit) {
            *error = QStringLiteral("decompressed data larger than %1 bytes").arg(limit);
            inflateEnd(&zs);
            return false;
        }
        // Z_BUF_ERROR with input left and output room means the stream is cut short.
        if (rc == Z_BUF_ERROR)
            break;
    } while (rc != Z_STREAM_END);
    const bool ended = rc == Z_STREAM_END;
    const uInt left = zs.avail_in;
    inflateEnd(&zs);
    if (!ended) {
        *error =
            QStringLiteral("Error -5 while decompressing data: incomplete or truncated stream");
        return false;
    }
    if (left != 0) {
        *error =
            QStringLiteral("%1 bytes of unexpected data after the compressed stream").arg(left);
        return false;
    }
    *out = result;
    return true;
}

namespace {

// The image holds its JSON with sorted keys; the records the model keeps as maps get their
// known keys back in the order the editor writes them, the others after them.
void restore_key_order(std::vector<LadderRung>& rungs)
{
    static const char* const ORDER[] = {"id", "group", "lane", "from_col", "to_col"};
    for (LadderRung& rung : rungs)
        for (BranchRecord& record : rung.branches) {
            BranchRecord ordered;
            for (const char* key : ORDER)
                if (const JsonValue* v = record.find(QString::fromLatin1(key)))
                    ordered.append_new(QString::fromLatin1(key), *v);
            for (int i = 0; i < record.size(); ++i)
                if (!ordered.contains(record.key_at(i)))
                    ordered.append_new(record.key_at(i), record.value_at(i));
            record = std::move(ordered);
        }
}

} // namespace

bool ProjectReadback::build_project(const QByteArray& project_json, Project* out, QString* error)
{
    try {
        *out = Project::from_dict(parse_json(project_json));
        restore_key_order(out->ladder);
        for (LadderSubroutine& s : out->subroutines)
            restore_key_order(s.rungs);
        // A board carries whatever was written to it: its project is refused where it
        // would put text into the sketch as code.
        if (const QStringList issues = OperandGrammar::code_issues(*out); !issues.isEmpty()) {
            *out = Project();
            *error = QStringLiteral("El proyecto de la placa lleva texto que el sketch tomaría "
                                    "como código:\n") +
                     issues.mid(0, 10).join(QLatin1Char('\n'));
            return false;
        }
        return true;
    } catch (const JsonParseError& e) {
        *error = e.message();
    } catch (const ProjectFileError& e) {
        *error = e.message();
    }
    return false;
}

} // namespace kivo
