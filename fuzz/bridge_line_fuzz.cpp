// Bytes received by the device bridge (the firmware header built for the host against the
// Arduino double): every reply is a whole line or a whole, good frame, and nothing is written
// that the request did not name. The input goes once as it is and once inside a good frame,
// so the frame handler sees every payload and type. The board's clock runs for the first
// passes, so a subscription the input makes sends its samples too; the board has a project
// image with zeros in it, so read-back frames are streamed too.

#define KIVO_HMI_MAX_VARS 8
#define KIVO_HMI_STREAM_REPLIES 1
#include "KIVO_HMI_Arduino.h"

#include "core/online/compact_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Runs of zeros, lone zeros and none: every shape of the stuffing the read-back streams.
const std::uint8_t* image()
{
    static std::uint8_t bytes[700];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = (i % 97 < 5 || i % 251 == 0) ? 0 : static_cast<std::uint8_t>(i * 37 + 1);
    return bytes;
}

struct Board
{
    TestStream stream;
    KivoHmiBridge bridge;
    bool x = false;
    int16_t n = 0;
    float r = 0;
    uint8_t b8 = 0;
    uint16_t w = 0;
    int32_t d = 0;
    bool ro = true;
    double l = 0.5;
    int16_t locked = 7; // neither writable nor forceable

    Board()
    {
        bridge.begin(stream, "Fuzz");
        bridge.add("X", x);
        bridge.add(F("N"), n);
        bridge.add("R", r);
        bridge.add("B8", b8);
        bridge.add("W", w);
        bridge.add("D", d, true, true, true);
        bridge.add("RO", ro, false, true, true);
        bridge.add("L", l);
        bridge.add("LK", locked, false, true, false);
        bridge.setProjectImage(image(), 700, 12345);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Board board;
    const std::string input(reinterpret_cast<const char*>(data), size);
    board.stream.feed(input + "\n");
    if (size > 0) {
        const kivo::compact::Frame frame{data[0], QByteArray::fromStdString(input.substr(1))};
        board.stream.feed(kivo::compact::encode_frame(frame).toStdString());
    }
    constexpr int CLOCK_PASSES = 300; // 300 ms of the board's clock
    // A read-back frame is checksummed over a few calls before it goes out.
    for (int quiet = 0, i = 0; quiet < 64 && i < 20000; ++i) {
        const std::size_t before = board.stream.output.size();
        if (i < CLOCK_PASSES)
            ++arduino_double::clock_ms;
        board.bridge.poll();
        board.bridge.applyForces();
        quiet =
            i >= CLOCK_PASSES && board.stream.input.empty() && board.stream.output.size() == before
                ? quiet + 1
                : 0;
    }
    const std::string out = board.stream.take();
    kivo::compact::StreamSplitter splitter;
    std::string text;
    for (const auto& piece : splitter.feed(QByteArrayView(out.data(), qsizetype(out.size()))))
        if (piece.kind == kivo::compact::StreamSplitter::Piece::Kind::Text)
            text += piece.text.toStdString();
    if (splitter.damaged() || splitter.inFrame())
        std::abort();
    if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0))
        std::abort();
    // Read-only and never named in the input, by name or by its place in a command frame:
    // untouched.
    const bool roByPlace = size >= 3 && (data[0] == 0x03 || data[0] == 0x04) && data[1] == 6 &&
                           data[2] == 0;
    if (input.find("RO") == std::string::npos && !roByPlace && !board.ro)
        std::abort();
    // Neither writable nor forceable: no request of either form changes it.
    if (board.locked != 7)
        std::abort();
    return 0;
}
