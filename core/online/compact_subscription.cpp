/*
 * Builds the frames that start and stop a subscription and reads the board's answers and samples.
 * The functions keep no state: the caller holds the list of subscribed entries and passes it back
 * to read_sample, since a sample carries a count and values but not the entries they belong to. A
 * frame that does not fit gives an empty optional, not a partial result.
 */
#include "core/online/compact_subscription.h"

#include <cstring>

namespace kivo::compact {

namespace {

void put16(QByteArray& b, int v)
{
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}

// Goes from the highest byte down, so E8 03 gives 0x03E8, or 1000. There is no bounds check:
// callers test the payload size first.
std::uint32_t le(const QByteArray& b, qsizetype at, int bytes)
{
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = v << 8 | static_cast<std::uint8_t>(b[at + k]);
    return v;
}

// Copied with memcpy because a value may start at any offset in the payload, aligned or not. The
// bytes keep their order, so the host must be little-endian like the wire.
template <typename T> T load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double number(EntryType t, const char* p, int double_size)
{
    switch (t) {
    case EntryType::Bool:
        // read_sample takes a BOOL from the header's bits and does not come here for one.
        return 0.0;
    case EntryType::Byte:
        return load<std::uint8_t>(p);
    case EntryType::Sbyte:
        return load<std::int8_t>(p);
    case EntryType::Int:
        return load<std::int16_t>(p);
    case EntryType::Word:
        return load<std::uint16_t>(p);
    case EntryType::Dint:
        return load<std::int32_t>(p);
    case EntryType::Dword:
        return load<std::uint32_t>(p);
    case EntryType::Real:
        return static_cast<double>(load<float>(p));
    case EntryType::Lreal:
        return double_size == 4 ? static_cast<double>(load<float>(p)) : load<double>(p);
    }
    return 0.0;
}

constexpr qsizetype kSampleHeader = 10; // sequence to the BOOL bits

} // namespace

std::optional<Frame> subscribe_frame(const Catalog& catalog, const std::vector<int>& entries,
                                     int period_ms)
{
    if (entries.empty() || entries.size() > static_cast<size_t>(kMaxSubscribed) ||
        period_ms < kMinSubscribePeriodMs || period_ms > kMaxSubscribePeriodMs)
        return std::nullopt;
    // Period first, then the entries in the caller's order: entry 3 at 100 ms gives 64 00 03 00.
    Frame f{SubscribeRequest, {}};
    put16(f.payload, period_ms);
    for (const int e : entries) {
        if (e < 0 || e >= static_cast<int>(catalog.entries.size()))
            return std::nullopt;
        put16(f.payload, e);
    }
    return f;
}

Frame unsubscribe_frame()
{
    return {UnsubscribeRequest, {}};
}

std::optional<SubscribeReply> read_subscribe_ack(const Frame& frame)
{
    if (frame.type != SubscribeAck || frame.payload.size() != 3)
        return std::nullopt;
    SubscribeReply r;
    r.entries = static_cast<std::uint8_t>(frame.payload[0]);
    r.period_ms = static_cast<int>(le(frame.payload, 1, 2));
    if (r.entries > kMaxSubscribed || (r.entries > 0) != (r.period_ms > 0))
        return std::nullopt;
    return r;
}

// The two empty results differ: nullopt leaves the frame to other readers, while an empty string
// is a refusal that carries no error word.
std::optional<QString> read_subscribe_error(const Frame& frame)
{
    const QByteArray& p = frame.payload;
    if (frame.type != ErrorReply || p.size() < 2)
        return std::nullopt;
    const auto request = static_cast<std::uint8_t>(p[1]);
    if (request != SubscribeRequest && request != UnsubscribeRequest)
        return std::nullopt;
    if (p[0] != 2 || p.size() < 5)
        return QString(); // refused without a word: a board that lacks the request
    return QString::fromLatin1(p.constData() + 4, p.size() - 4);
}

std::optional<Sample> read_sample(const Frame& frame, const Catalog& catalog,
                                  const std::vector<int>& entries)
{
    const QByteArray& p = frame.payload;
    if (frame.type != SubscriptionSample || p.size() < kSampleHeader)
        return std::nullopt;
    const auto n = static_cast<std::uint8_t>(p[7]);
    if (static_cast<size_t>(n) != entries.size() || n == 0 || n > kMaxSubscribed)
        return std::nullopt;
    qsizetype size = kSampleHeader;
    for (const int e : entries) {
        if (e < 0 || e >= static_cast<int>(catalog.entries.size()))
            return std::nullopt;
        const int s =
            value_size(catalog.entries[static_cast<size_t>(e)].type, catalog.double_size);
        if (s < 0)
            return std::nullopt;
        size += s;
    }
    // The exact match comes before any value is read, so the loop below moves `at` without checks
    // of its own.
    if (p.size() != size)
        return std::nullopt;
    Sample sample;
    sample.sequence = static_cast<std::uint8_t>(p[0]);
    sample.board_ms = le(p, 1, 4);
    sample.board_us = static_cast<std::uint16_t>(le(p, 5, 2));
    const auto forced = static_cast<std::uint8_t>(p[8]);
    const auto bools = static_cast<std::uint8_t>(p[9]);
    if (forced >> n)
        return std::nullopt; // bits beyond the entries: not this subscription's sample
    qsizetype at = kSampleHeader;
    // BOOL bits are numbered among the BOOLs alone, forced bits among all entries: for BOOL, INT,
    // BOOL the last value is bit 1 of bools but bit 2 of forced.
    int bit = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const EntryType t = catalog.entries[static_cast<size_t>(entries[k])].type;
        SampleValue v;
        v.forced = (forced >> k) & 1;
        if (t == EntryType::Bool) {
            v.value = (bools >> bit++) & 1 ? 1.0 : 0.0;
        } else {
            v.value = number(t, p.constData() + at, catalog.double_size);
            at += value_size(t, catalog.double_size);
        }
        sample.values.push_back(v);
    }
    if (bools >> bit)
        return std::nullopt;
    return sample;
}

// The cast to 8 bits carries the count past 255: from 254 to 1 gives 2 (255 and 0). Equal numbers
// give 255, and a gap of 256 or more shows only its remainder.
int missed_between(std::uint8_t previous, std::uint8_t next)
{
    return static_cast<std::uint8_t>(next - previous - 1);
}

} // namespace kivo::compact
