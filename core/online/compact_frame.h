#pragma once

// The compact form of the engineering link: binary frames that can share the serial line with
// text. A frame on the wire is
//
//     0x00, COBS(type, payload..., crc low, crc high), 0x00
//
// COBS (consistent overhead byte stuffing) leaves no 0x00 inside the frame, and the text
// protocol never sends a 0x00, so the two are told apart byte by byte. The CRC is
// CRC-16/MODBUS (polynomial 0x8005 reflected, initial value 0xFFFF, no final XOR; check value
// 0x4B37 for "123456789") over the type and the payload, sent low byte first. A frame whose
// stuffing or CRC is wrong is dropped whole: nothing of it is taken.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace kivo::compact {

inline constexpr char kDelimiter = '\0';
// Largest type + payload a frame may carry; what goes beyond is dropped as damaged (a lost
// delimiter would otherwise grow a frame without end).
inline constexpr qsizetype kMaxFrameBody = 1024;

std::uint16_t crc16(QByteArrayView data, std::uint16_t crc = 0xFFFF);

QByteArray cobs_encode(QByteArrayView data);
// Empty when `stuffed` is not a valid COBS encoding (a 0x00 inside it, a code byte pointing
// past the end).
std::optional<QByteArray> cobs_decode(QByteArrayView stuffed);

struct Frame
{
    std::uint8_t type = 0;
    QByteArray payload;

    bool operator==(const Frame&) const = default;
};

enum class FrameError {
    None,
    Stuffing, // not a valid COBS encoding
    TooShort, // fewer than type and CRC
    TooLong,  // more than kMaxFrameBody
    Crc,      // the CRC does not match
};

// The whole frame as it goes on the wire, both delimiters included.
QByteArray encode_frame(const Frame& frame);

// The frame held between two delimiters (without them).
struct DecodedFrame
{
    FrameError error = FrameError::None;
    Frame frame;

    bool ok() const { return error == FrameError::None; }
};
DecodedFrame decode_frame(QByteArrayView stuffed);

// Splits what the board sends into text and frames. Bytes outside frames are text (passed on
// as they came); a 0x00 opens a frame and the next one closes it. After a damaged frame the
// closing 0x00 is taken as the opening of the next one, so a lost delimiter costs the text up
// to the next frame, never a frame taken from text.
class StreamSplitter
{
public:
    struct Piece
    {
        enum class Kind { Text, Frame, Damaged };
        Kind kind = Kind::Text;
        QByteArray text;                     // Kind::Text
        Frame frame;                         // Kind::Frame
        FrameError error = FrameError::None; // Kind::Damaged
    };

    std::vector<Piece> feed(QByteArrayView bytes);
    // Forgets a frame in progress (the port was closed or reopened).
    void reset();
    bool inFrame() const { return _in_frame; }
    int damaged() const { return _damaged; }

private:
    bool _in_frame = false;
    bool _overflow = false;
    QByteArray _frame;
    int _damaged = 0;
};

} // namespace kivo::compact
