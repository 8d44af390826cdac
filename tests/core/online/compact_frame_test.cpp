// The compact frames of the engineering link: CRC-16/MODBUS against its published check
// values, COBS against the reference encodings, frame round trips at the block boundaries,
// and no damaged frame ever taken.

#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using namespace kivo::compact;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QByteArray counting(int from, int to)
{
    QByteArray b;
    for (int i = from; i <= to; ++i)
        b.append(static_cast<char>(i));
    return b;
}

TEST(CompactCrc, MatchesTheStandardsCheckValues)
{
    const struct
    {
        QByteArray data;
        std::uint16_t crc;
    } cases[] = {
        {"123456789", 0x4B37},         // the catalogued check value
        {QByteArray(), 0xFFFF},        // nothing: the initial value
        {hex("01030000000a"), 0xCDC5}, // Modbus read request, sent C5 CD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc16(c.data), c.crc) << c.data.toHex().constData();
    }
    // Running on from a part gives the CRC of the whole.
    EXPECT_EQ(crc16("6789", crc16("12345")), 0x4B37);
}

TEST(CompactCobs, EncodesAsTheReferenceAndBack)
{
    const struct
    {
        QByteArray raw;
        QByteArray stuffed;
    } cases[] = {
        {QByteArray(), hex("01")},
        {hex("00"), hex("0101")},
        {hex("0000"), hex("010101")},
        {hex("00110000"), hex("0102110101")},
        {hex("11220033"), hex("0311220233")},
        {hex("11223344"), hex("0511223344")},
        {hex("11000000"), hex("0211010101")},
        {counting(1, 254), hex("ff") + counting(1, 254)},
        {counting(0, 254), hex("01ff") + counting(1, 254)},
        {counting(1, 255), hex("ff") + counting(1, 254) + hex("02ff")},
        {counting(2, 255) + hex("00"), hex("ff") + counting(2, 255) + hex("0101")},
        {counting(3, 255) + hex("0001"), hex("fe") + counting(3, 255) + hex("0201")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cobs_encode(c.raw).toHex(), c.stuffed.toHex()) << c.raw.toHex().constData();
        const auto back = cobs_decode(c.stuffed);
        ASSERT_TRUE(back.has_value()) << c.stuffed.toHex().constData();
        EXPECT_EQ(back->toHex(), c.raw.toHex());
        EXPECT_FALSE(cobs_encode(c.raw).contains('\0'));
    }
}

TEST(CompactCobs, RefusesWhatNoEncoderWrites)
{
    const QByteArray bad[] = {
        hex("00"),         // a delimiter inside
        hex("041122"),     // the block runs past the end
        hex("0311002233"), // a zero inside a block
        hex("05112233"),
    };
    for (const QByteArray& b : bad)
        EXPECT_FALSE(cobs_decode(b).has_value()) << b.toHex().constData();
}

TEST(CompactFrame, RoundTripsEveryPayloadSize)
{
    const QByteArray payloads[] = {
        QByteArray(),
        hex("00"),
        QByteArray(300, '\0'),
        QByteArray(300, '\xff'),
        counting(0, 252),
        counting(0, 253),
        counting(1, 254),
        counting(0, 255) + counting(0, 255) + counting(0, 255),
        QByteArray(kMaxFrameBody - 1, 'x'),
    };
    for (const QByteArray& payload : payloads) {
        for (std::uint8_t type : {std::uint8_t(0), std::uint8_t(0x81), std::uint8_t(0xFF)}) {
            const Frame frame{type, payload};
            const QByteArray wire = encode_frame(frame);
            ASSERT_EQ(wire.front(), '\0');
            ASSERT_EQ(wire.back(), '\0');
            EXPECT_FALSE(wire.mid(1, wire.size() - 2).contains('\0'));
            const DecodedFrame back = decode_frame(wire.mid(1, wire.size() - 2));
            ASSERT_TRUE(back.ok()) << payload.size();
            EXPECT_EQ(back.frame, frame);
        }
    }
}

TEST(CompactFrame, RefusesShortLongAndWrongChecksum)
{
    const QByteArray good = encode_frame({0x10, "abc"});
    const QByteArray body = good.mid(1, good.size() - 2);
    QByteArray flipped = body;
    flipped[2] = static_cast<char>(flipped[2] ^ 0x04);
    const struct
    {
        QByteArray stuffed;
        FrameError error;
    } cases[] = {
        {cobs_encode(hex("10ff")), FrameError::TooShort},
        {cobs_encode(QByteArray()), FrameError::TooShort},
        {flipped, FrameError::Crc},
        {body.left(body.size() - 1), FrameError::Stuffing}, // cut short
        {body.left(body.size() - 1) + QByteArray(1, static_cast<char>(body.back() ^ 1)),
         FrameError::Crc},
        {hex("0500"), FrameError::Stuffing},
        {cobs_encode(QByteArray(kMaxFrameBody + 3, 'x')), FrameError::TooLong},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_frame(c.stuffed).error, c.error) << c.stuffed.toHex().constData();
}

std::vector<StreamSplitter::Piece> feedByteByByte(StreamSplitter& s, const QByteArray& wire)
{
    std::vector<StreamSplitter::Piece> all;
    for (char c : wire)
        for (auto& p : s.feed(QByteArrayView(&c, 1)))
            all.push_back(std::move(p));
    return all;
}

QByteArray textOf(const std::vector<StreamSplitter::Piece>& pieces)
{
    QByteArray t;
    for (const auto& p : pieces)
        if (p.kind == StreamSplitter::Piece::Kind::Text)
            t += p.text;
    return t;
}

std::vector<Frame> framesOf(const std::vector<StreamSplitter::Piece>& pieces)
{
    std::vector<Frame> f;
    for (const auto& p : pieces)
        if (p.kind == StreamSplitter::Piece::Kind::Frame)
            f.push_back(p.frame);
    return f;
}

TEST(CompactStream, SeparatesTextLinesFromFramesHoweverTheBytesArrive)
{
    const Frame a{0x81, hex("0001020300")};
    const Frame b{0x82, QByteArray(400, '\n')};
    const QByteArray wire = "KIVO|HELLO|1|Uno\r\nsensor " + encode_frame(a) + "on\r\n" +
                            encode_frame(b) + encode_frame(a) + "KIVO|ENDENG\r\n";
    for (bool bytewise : {false, true}) {
        StreamSplitter s;
        const auto pieces = bytewise ? feedByteByByte(s, wire) : s.feed(wire);
        EXPECT_EQ(textOf(pieces), "KIVO|HELLO|1|Uno\r\nsensor on\r\nKIVO|ENDENG\r\n");
        EXPECT_EQ(framesOf(pieces), (std::vector<Frame>{a, b, a}));
        EXPECT_EQ(s.damaged(), 0);
        EXPECT_FALSE(s.inFrame());
    }
}

// Every bit of a frame flipped in turn, and every byte dropped: the damaged frame is never
// taken, and the good frame after it is.
TEST(CompactStream, NeverTakesADamagedFrameAndFindsTheNextOne)
{
    const Frame sent{0x83, hex("0102000004ff10")};
    const Frame next{0x84, "next"};
    const QByteArray wire = encode_frame(sent);
    int damagedSeen = 0;
    for (qsizetype i = 0; i < wire.size(); ++i) {
        std::vector<QByteArray> variants;
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray w = wire;
            w[i] = static_cast<char>(w[i] ^ (1 << bit));
            variants.push_back(w);
        }
        QByteArray dropped = wire;
        dropped.remove(i, 1);
        variants.push_back(dropped);
        for (const QByteArray& damaged : variants) {
            StreamSplitter s;
            const auto pieces = s.feed(damaged + "text\r\n" + encode_frame(next));
            const auto frames = framesOf(pieces);
            ASSERT_FALSE(frames.empty()) << i;
            EXPECT_EQ(frames.back(), next) << i;
            for (const Frame& f : frames)
                EXPECT_TRUE(f == next || f == sent) << "byte " << i;
            damagedSeen += s.damaged();
        }
    }
    EXPECT_GT(damagedSeen, 0);
}

TEST(CompactStream, ALostDelimiterDropsAnOverlongFrame)
{
    StreamSplitter s;
    QByteArray wire = encode_frame({1, "a"});
    wire.chop(1); // the closing delimiter lost
    wire += QByteArray(3 * kMaxFrameBody, 'z');
    wire += encode_frame({2, "b"});
    const auto pieces = s.feed(wire);
    EXPECT_EQ(framesOf(pieces), (std::vector<Frame>{{2, "b"}}));
    EXPECT_EQ(s.damaged(), 1);
}

// A command frame carries the value in the entry's own bytes, or is not made at all when the
// text is not plainly a value of the type (the text request goes instead, for the board to
// judge); a reply is read only when it fits the catalog.
TEST(CompactCommand, ValuesAreEncodedOnlyWhenPlainlyOfTheType)
{
    Catalog c;
    for (EntryType t : {EntryType::Bool, EntryType::Byte, EntryType::Int, EntryType::Word,
                        EntryType::Dint, EntryType::Dword, EntryType::Real, EntryType::Lreal,
                        EntryType::Sbyte})
        c.entries.push_back({QStringLiteral("E"), t, true, true, true});
    c.double_size = 4;
    struct Case
    {
        int index;
        const char* text;
        const char* hex; // nullptr: no frame
    };
    const Case cases[] = {
        {0, "1", "000001"},           {0, "0", "000000"},           {0, "2", nullptr},
        {0, "TRUE", nullptr},         {1, "255", "0100ff"},         {1, "256", nullptr},
        {1, "-1", nullptr},           {2, "-32768", "02000080"},    {2, "32768", nullptr},
        {2, "1.5", nullptr},          {3, "65535", "0300ffff"},     {4, "-2", "0400feffffff"},
        {5, "4294967296", nullptr},   {6, "-1.75", "06000000e0bf"}, {6, "nan", nullptr},
        {6, "1e39", nullptr},         {7, "0.5", "07000000003f"},   {8, "-128", "080080"},
        {8, "x", nullptr},            {9, "1", nullptr}, // no such entry
    };
    for (const Case& k : cases) {
        const std::optional<Frame> f = command_frame(WriteRequest, c, k.index, k.text);
        if (!k.hex) {
            EXPECT_FALSE(f) << k.index << " " << k.text;
            continue;
        }
        ASSERT_TRUE(f) << k.index << " " << k.text;
        EXPECT_EQ(f->type, WriteRequest);
        EXPECT_EQ(f->payload.toHex().toStdString(), k.hex) << k.index << " " << k.text;
        // The board's acknowledgement of it (not forced, the same bytes) reads back as the
        // value the text form would print.
        const Frame ack{CommandAck, QByteArray(1, char(WriteRequest)) + f->payload.left(2) +
                                        QByteArray(1, 0) + f->payload.mid(2)};
        const std::optional<CommandReply> r = read_command_reply(ack, c);
        ASSERT_TRUE(r) << k.text;
        EXPECT_TRUE(r->ok);
        EXPECT_EQ(r->index, k.index);
        EXPECT_FALSE(r->forced);
        EXPECT_DOUBLE_EQ(r->value.toDouble(), QString::fromLatin1(k.text).toDouble());
        // One byte short or long: not read.
        Frame cut = ack;
        cut.payload.chop(1);
        EXPECT_FALSE(read_command_reply(cut, c)) << k.text;
        Frame longer = ack;
        longer.payload.append('\0');
        EXPECT_FALSE(read_command_reply(longer, c)) << k.text;
    }
    EXPECT_EQ(command_frame(UnforceRequest, c, 2)->payload.toHex().toStdString(), "0200");
    // Errors carry the text form's word; anything else there is not read.
    const std::optional<CommandReply> refused = read_command_reply(
        {ErrorReply, QByteArray::fromHex("02040100") + "FORCE_LIMIT"}, c);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->request, ForceRequest);
    EXPECT_EQ(refused->error, QStringLiteral("FORCE_LIMIT"));
    EXPECT_FALSE(read_command_reply({ErrorReply, QByteArray::fromHex("020401") + "x"}, c));
    EXPECT_FALSE(read_command_reply({ErrorReply, QByteArray::fromHex("017e")}, c));
}

// Changed-only values, as the board writes them: a reply of every entry, then one of what
// changed since it; any frame that does not fit what the client holds is not taken.
TEST(CompactChanges, RequestCarriesBothTokens)
{
    const Frame f = changes_request(0x1234, 0xABCD);
    EXPECT_EQ(f.type, ChangesRequest);
    EXPECT_EQ(f.payload.toHex().toStdString(), "3412cdab");
    const DecodedFrame back = decode_frame(encode_frame(f).mid(1).chopped(1));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.frame, f);
}

TEST(CompactChanges, WholeThenChangedRepliesAndEveryDamagedFormRefused)
{
    Catalog c;
    for (EntryType t : {EntryType::Bool, EntryType::Int, EntryType::Real, EntryType::Bool})
        c.entries.push_back({QStringLiteral("E"), t, true, true, true});
    c.double_size = 4;
    const auto values_of = [](const ChangesReader& r) {
        QStringList out;
        for (const EntryValue& v : r.values())
            out << v.value + (v.forced ? QStringLiteral("F") : QString());
        return out.join(QLatin1Char(' ')).toStdString();
    };
    // Every entry: BOOL 1, INT 1234 forced, REAL 2.5, BOOL 0.
    ChangesReader whole(c);
    whole.start(0x0102, {});
    ASSERT_TRUE(whole.add({ChangesPart, hex("c00201040200010000" "00d2040000204039a9")}));
    ASSERT_TRUE(whole.complete());
    EXPECT_TRUE(whole.whole());
    EXPECT_EQ(values_of(whole), "1 1234F 2.500000 0");
    const std::vector<RawValue> base = whole.raw();

    // Since then: the INT is -1 and no longer forced, the last BOOL is 1 and forced.
    const char* changed = "4003010202000100" "01ffff03" "63e8";
    ChangesReader r(c);
    r.start(0x0103, base);
    ASSERT_TRUE(r.add({ChangesPart, hex(changed)}));
    ASSERT_TRUE(r.complete());
    EXPECT_FALSE(r.whole());
    EXPECT_EQ(r.changed(), 2);
    EXPECT_EQ(values_of(r), "1 -1 2.500000 1F");

    struct Case
    {
        const char* what;
        const char* hex;
        bool check_failed = false;
    };
    const Case cases[] = {
        {"another request's token", "4004010202000100" "01ffff03" "63e8"},
        {"the second frame of a reply", "4103010202000100" "01ffff03" "63e8"},
        {"a place beyond the catalog", "4003010202000100" "01ffff04" "63e8"},
        {"places out of order", "4003010202000100" "0301ffff" "63e8"},
        {"a byte more", "4003010202000100" "01ffff03" "63e800"},
        {"a byte less", "4003010202000100" "01ffff03" "63"},
        {"a forced bit beyond the entries", "4003010206000100" "01ffff03" "63e8"},
        {"more than sixteen entries", "4003011102000100" "01ffff03" "63e8"},
        {"not a changes frame", nullptr},
        {"a check that differs", "4003010202000100" "01ffff03" "63e9", true},
    };
    for (const Case& k : cases) {
        ChangesReader bad(c);
        bad.start(0x0103, base);
        const Frame f = k.hex ? Frame{ChangesPart, hex(k.hex)} : Frame{ValuesPart, hex(changed)};
        EXPECT_FALSE(bad.add(f)) << k.what;
        EXPECT_FALSE(bad.complete()) << k.what;
        EXPECT_TRUE(bad.failed()) << k.what;
        EXPECT_EQ(bad.check_failed(), k.check_failed) << k.what;
    }
    // Changes are read only against values the client holds.
    ChangesReader no_base(c);
    no_base.start(0x0103, {});
    EXPECT_FALSE(no_base.add({ChangesPart, hex(changed)}));
    // A reply of every entry in two frames must leave no entry out.
    ChangesReader gap(c);
    gap.start(0x0102, {});
    ASSERT_TRUE(gap.add({ChangesPart, hex("800201010000010000" "00")}));
    EXPECT_FALSE(gap.add({ChangesPart, hex("c10201010200000002" "00" "00000000")}));
}

} // namespace
