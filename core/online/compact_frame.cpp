/*
 * Turns a type and payload into a delimited wire frame and back, and separates such frames from
 * the text around them. encode_frame appends the CRC, stuffs the result and adds the delimiters;
 * decode_frame undoes the stuffing, then reports the first check that fails. StreamSplitter::feed
 * gathers the bytes between delimiters for decode_frame and keeps an unfinished frame in its
 * members, so a frame may span several calls.
 */
#include "core/online/compact_frame.h"

namespace kivo::compact {

// Passing an earlier result as `crc` continues the checksum over a further piece of data.
std::uint16_t crc16(QByteArrayView data, std::uint16_t crc)
{
    for (const char c : data) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// code_at marks the code byte of the open block, held as 0x01 until the block's length is known.
// The code counts itself, so 11 00 22 becomes 02 11 02 22, and empty input becomes a single 01.
QByteArray cobs_encode(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 254 + 2);
    qsizetype code_at = 0;
    out.append('\x01');
    std::uint8_t code = 1;
    bool after_full = false; // the last block closed because it was full
    auto close_block = [&] {
        out[code_at] = static_cast<char>(code);
        code_at = out.size();
        out.append('\x01');
        code = 1;
    };
    for (const char c : data) {
        if (c == 0) {
            // The zero itself is not stored: a code below 0xFF implies it.
            close_block();
            after_full = false;
            continue;
        }
        out.append(c);
        ++code;
        after_full = code == 0xFF;
        if (after_full)
            close_block();
    }
    if (after_full)
        out.chop(1); // a full block at the end needs no empty block after it
    else
        out[code_at] = static_cast<char>(code);
    return out;
}

std::optional<QByteArray> cobs_decode(QByteArrayView stuffed)
{
    QByteArray out;
    out.reserve(stuffed.size());
    qsizetype i = 0;
    while (i < stuffed.size()) {
        const auto code = static_cast<std::uint8_t>(stuffed[i]);
        // The code counts itself, so i + code may equal the size for the last block but not pass
        // it; a zero code would also keep i from advancing.
        if (code == 0 || i + code > stuffed.size())
            return std::nullopt;
        for (qsizetype k = 1; k < code; ++k) {
            if (stuffed[i + k] == 0)
                return std::nullopt;
            out.append(stuffed[i + k]);
        }
        i += code;
        // A block shorter than the longest ends with a zero, except the last one.
        if (code < 0xFF && i < stuffed.size())
            out.append('\0');
    }
    return out;
}

QByteArray encode_frame(const Frame& frame)
{
    QByteArray body;
    body.reserve(frame.payload.size() + 3);
    body.append(static_cast<char>(frame.type));
    body.append(frame.payload);
    const std::uint16_t crc = crc16(body);
    body.append(static_cast<char>(crc & 0xFF));
    body.append(static_cast<char>(crc >> 8));
    QByteArray wire;
    wire.append(kDelimiter);
    wire.append(cobs_encode(body));
    wire.append(kDelimiter);
    return wire;
}

DecodedFrame decode_frame(QByteArrayView stuffed)
{
    DecodedFrame result;
    // 1031 bytes: a full body of 1024 plus 2 CRC bytes, with five code bytes for those 1026.
    if (stuffed.size() > kMaxFrameBody + 2 + kMaxFrameBody / 254 + 1) {
        result.error = FrameError::TooLong;
        return result;
    }
    const std::optional<QByteArray> body = cobs_decode(stuffed);
    if (!body) {
        result.error = FrameError::Stuffing;
        return result;
    }
    if (body->size() < 3) {
        result.error = FrameError::TooShort;
        return result;
    }
    // The stuffed length alone does not settle this: 1031 bytes of 01 decode to 1030 zeros, which
    // leaves 1028 once the CRC is taken off.
    if (body->size() - 2 > kMaxFrameBody) {
        result.error = FrameError::TooLong;
        return result;
    }
    const QByteArrayView checked(body->constData(), body->size() - 2);
    // Without the casts to unsigned, a signed char of 0x80 or more would spread its sign over the
    // other byte.
    const std::uint16_t sent =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(body->at(body->size() - 2)) |
                                   static_cast<std::uint8_t>(body->at(body->size() - 1)) << 8);
    if (crc16(checked) != sent) {
        result.error = FrameError::Crc;
        return result;
    }
    result.frame.type = static_cast<std::uint8_t>(body->at(0));
    result.frame.payload = body->mid(1, body->size() - 3);
    return result;
}

// Text is handed out at the end of each call, so one line of text may come as several pieces.
// text_from is an index into this call's bytes and has meaning only outside a frame.
std::vector<StreamSplitter::Piece> StreamSplitter::feed(QByteArrayView bytes)
{
    std::vector<Piece> pieces;
    qsizetype text_from = 0;
    auto flush_text = [&](qsizetype end) {
        if (end > text_from) {
            Piece p;
            p.kind = Piece::Kind::Text;
            p.text = bytes.sliced(text_from, end - text_from).toByteArray();
            pieces.push_back(std::move(p));
        }
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!_in_frame) {
            if (c == kDelimiter) {
                flush_text(i);
                _in_frame = true;
                _overflow = false;
                _frame.clear();
            }
            continue;
        }
        if (c != kDelimiter) {
            // The largest stuffed body; beyond it only the closing delimiter is looked for.
            if (_frame.size() < kMaxFrameBody + 8)
                _frame.append(c);
            else
                _overflow = true;
            continue;
        }
        if (_frame.isEmpty()) // two delimiters in a row: the second opens the frame
            continue;
        DecodedFrame decoded =
            _overflow ? DecodedFrame{FrameError::TooLong, {}} : decode_frame(_frame);
        _frame.clear();
        _overflow = false;
        if (decoded.ok()) {
            Piece p;
            p.kind = Piece::Kind::Frame;
            p.frame = std::move(decoded.frame);
            pieces.push_back(std::move(p));
            _in_frame = false;
            text_from = i + 1;
        } else {
            ++_damaged;
            Piece p;
            p.kind = Piece::Kind::Damaged;
            p.error = decoded.error;
            pieces.push_back(std::move(p));
            // Stays in a frame: this delimiter may have opened the next one.
        }
    }
    if (!_in_frame)
        flush_text(bytes.size());
    return pieces;
}

// The damaged() count is left as it is.
void StreamSplitter::reset()
{
    _in_frame = false;
    _overflow = false;
    _frame.clear();
}

} // namespace kivo::compact
