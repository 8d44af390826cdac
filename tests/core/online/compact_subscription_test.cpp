// The subscription frames as the host reads and writes them: requests built only for a
// catalog's entries and a period in range, samples read only when they fit the subscribed
// entries exactly, and sequence gaps counted across the 8-bit wrap.

#include "core/online/compact_subscription.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kivo::compact;

namespace {

Catalog catalog_of(std::initializer_list<EntryType> types, int double_size = 4)
{
    Catalog c;
    int i = 0;
    for (const EntryType t : types) {
        CatalogEntry e;
        e.name = QStringLiteral("E%1").arg(i++);
        e.type = t;
        c.entries.push_back(e);
    }
    c.double_size = double_size;
    return c;
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

TEST(CompactSubscribe, RequestCarriesThePeriodAndThePlacesLittleEndian)
{
    const Catalog c = catalog_of({EntryType::Bool, EntryType::Int, EntryType::Dint, EntryType::Real,
                                  EntryType::Word, EntryType::Byte, EntryType::Sbyte,
                                  EntryType::Dword, EntryType::Lreal});
    const struct
    {
        std::vector<int> entries;
        int period;
        QByteArray payload; // empty: refused
    } cases[] = {
        {{2}, 50, hex("32000200")},
        {{0, 8, 1}, 1000, hex("e80300000800 0100")},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 65535, hex("ffff 0000010002000300040005000600 0700")},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 50, {}}, // nine entries
        {{}, 50, {}},
        {{9}, 50, {}}, // beyond the catalog
        {{-1}, 50, {}},
        {{0}, 9, {}}, // below the board's shortest period
        {{0}, 65536, {}},
    };
    for (const auto& tc : cases) {
        const std::optional<Frame> f = subscribe_frame(c, tc.entries, tc.period);
        if (tc.payload.isEmpty()) {
            EXPECT_FALSE(f) << tc.period;
            continue;
        }
        ASSERT_TRUE(f);
        EXPECT_EQ(f->type, SubscribeRequest);
        EXPECT_EQ(f->payload.toHex(), tc.payload.toHex());
        // Whole through the wire form.
        const QByteArray wire = encode_frame(*f);
        const DecodedFrame back = decode_frame(wire.mid(1, wire.size() - 2));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.frame, *f);
    }
    EXPECT_EQ(unsubscribe_frame(), (Frame{UnsubscribeRequest, {}}));
}

TEST(CompactSubscribe, AcknowledgementsAndRefusals)
{
    const std::optional<SubscribeReply> ack = read_subscribe_ack({SubscribeAck, hex("083200")});
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->entries, 8);
    EXPECT_EQ(ack->period_ms, 50);
    const std::optional<SubscribeReply> ended = read_subscribe_ack({SubscribeAck, hex("000000")});
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->entries, 0);
    for (const QByteArray& bad :
         {hex("0832"), hex("08320000"), hex("093200"), hex("003200"), hex("010000")})
        EXPECT_FALSE(read_subscribe_ack({SubscribeAck, bad})) << bad.toHex().constData();
    EXPECT_FALSE(read_subscribe_ack({CommandAck, hex("083200")}));

    // The error frame: command code, the request refused, entry, word.
    EXPECT_EQ(read_subscribe_error({ErrorReply, hex("0206ffff") + "BAD_VALUE"}),
              QStringLiteral("BAD_VALUE"));
    EXPECT_EQ(read_subscribe_error({ErrorReply, hex("02060500") + "UNKNOWN_VAR"}),
              QStringLiteral("UNKNOWN_VAR"));
    // A board without subscriptions refuses the type itself, without a word.
    EXPECT_EQ(read_subscribe_error({ErrorReply, hex("0106")}), QString());
    // Errors of other requests are not the subscription's.
    EXPECT_FALSE(read_subscribe_error({ErrorReply, hex("02030000") + "UNKNOWN_VAR"}));
    EXPECT_FALSE(read_subscribe_error({ErrorReply, hex("01")}));
}

// A sample of a BOOL, an INT, a REAL, a bit and an LREAL: forced bits, BOOL bits, then the
// others' bytes in the subscribed order.
TEST(CompactSample, ValuesForcesAndStampsInTheSubscribedOrder)
{
    const Catalog c = catalog_of({EntryType::Bool, EntryType::Int, EntryType::Real, EntryType::Bool,
                                  EntryType::Lreal, EntryType::Dword, EntryType::Sbyte});
    const std::vector<int> entries{1, 0, 2, 3, 4, 5, 6};
    QByteArray p = hex("2a"); // sequence 42
    p += hex("78563412");     // 0x12345678 ms
    p += hex("3412");         // micros low bits
    p += hex("07");           // seven entries
    p += hex("05");           // forced: entries 0 and 2 of the list
    p += hex("01");           // BOOLs: E0 1, E3 0
    p += hex("18fc");         // E1 = -1000
    float real = -2.5f, lreal = 0.125f;
    p += QByteArray(reinterpret_cast<const char*>(&real), 4);
    p += QByteArray(reinterpret_cast<const char*>(&lreal), 4); // a 4-byte double
    p += hex("ffffffff");                                      // E5 = 4294967295
    p += hex("80");                                            // E6 = -128
    const std::optional<Sample> s = read_sample({SubscriptionSample, p}, c, entries);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sequence, 42);
    EXPECT_EQ(s->board_ms, 0x12345678u);
    EXPECT_EQ(s->board_us, 0x1234);
    const double want[] = {-1000, 1, -2.5, 0, 0.125, 4294967295.0, -128};
    const bool forced[] = {true, false, true, false, false, false, false};
    ASSERT_EQ(s->values.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(s->values[k].value, want[k]) << k;
        EXPECT_EQ(s->values[k].forced, forced[k]) << k;
    }

    // An 8-byte LREAL where the board's double is 8 bytes wide.
    const Catalog wide = catalog_of({EntryType::Lreal}, 8);
    double v = -1e300;
    QByteArray q =
        hex("00 00000000 0000 01 00 00") + QByteArray(reinterpret_cast<const char*>(&v), 8);
    const std::optional<Sample> w = read_sample({SubscriptionSample, q}, wide, {0});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->values[0].value, -1e300);
}

TEST(CompactSample, ASampleThatDoesNotFitTheSubscriptionIsNotTaken)
{
    const Catalog c = catalog_of({EntryType::Bool, EntryType::Int, EntryType::Dint});
    const std::vector<int> entries{0, 1};
    const QByteArray good = hex("01 e8030000 0000 02 00 01 0700");
    ASSERT_TRUE(read_sample({SubscriptionSample, good}, c, entries));
    const struct
    {
        const char* what;
        QByteArray payload;
        std::vector<int> entries;
    } cases[] = {
        {"a byte short", good.left(good.size() - 1), entries},
        {"a byte more", good + hex("00"), entries},
        {"another count", hex("01 e8030000 0000 03 00 01 0700"), entries},
        {"forced bit beyond the entries", hex("01 e8030000 0000 02 04 01 0700"), entries},
        {"BOOL bit beyond the BOOLs", hex("01 e8030000 0000 02 00 03 0700"), entries},
        {"another subscription's sizes", good, {0, 2}},
        {"an entry the catalog lacks", good, {0, 3}},
        {"the header cut", hex("01 e803"), entries},
    };
    for (const auto& tc : cases)
        EXPECT_FALSE(read_sample({SubscriptionSample, tc.payload}, c, tc.entries)) << tc.what;
    EXPECT_FALSE(read_sample({ValuesPart, good}, c, entries));
}

TEST(CompactSample, MissedSampleTimesAcrossTheSequenceWrap)
{
    EXPECT_EQ(missed_between(4, 5), 0);
    EXPECT_EQ(missed_between(4, 7), 2);
    EXPECT_EQ(missed_between(255, 0), 0);
    EXPECT_EQ(missed_between(250, 3), 8);
}

} // namespace
