#pragma once

// Subscriptions on the compact form: the host names up to kMaxSubscribed catalog entries and
// a period; the board samples them itself at that period, between two scans, and sends each
// sample stamped with its own clock. A sample frame carries
//
//     sequence (1), millis() (4), micros() low bits (2), n (1), forced bits (1),
//     bits of the BOOLs (1), then the other values in their own little-endian bytes
//
// in the subscribed order. The sequence counts the board's sample times: a jump of more than
// one is samples the board could not send (the line busy), never samples queued for later.
// SubscribeAck: entries taken (1), period (2); an unsubscribe is acknowledged with 0 entries.

#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kivo::compact {

inline constexpr int kMaxSubscribed = 8;
inline constexpr int kMinSubscribePeriodMs = 10;
inline constexpr int kMaxSubscribePeriodMs = 65535;

// Empty when the list is empty or longer than kMaxSubscribed, names a place outside the
// catalog, or the period is outside kMinSubscribePeriodMs..kMaxSubscribePeriodMs.
std::optional<Frame> subscribe_frame(const Catalog& catalog, const std::vector<int>& entries,
                                     int period_ms);
Frame unsubscribe_frame();

struct SubscribeReply
{
    int entries = 0;
    int period_ms = 0;
};
std::optional<SubscribeReply> read_subscribe_ack(const Frame& frame);

// The request type an ErrorReply refuses and its error word ("BAD_VALUE", "UNKNOWN_VAR");
// empty for a frame that is not an error of a subscribe or unsubscribe request.
std::optional<QString> read_subscribe_error(const Frame& frame);

struct SampleValue
{
    double value = 0.0;
    bool forced = false;
};

struct Sample
{
    std::uint8_t sequence = 0;
    std::uint32_t board_ms = 0;
    std::uint16_t board_us = 0;      // micros() low 16 bits
    std::vector<SampleValue> values; // in the subscribed order
};

// Empty when the frame is not a sample of exactly these entries (count and sizes).
std::optional<Sample> read_sample(const Frame& frame, const Catalog& catalog,
                                  const std::vector<int>& entries);

// Sample times between two sequence numbers that sent nothing (0 for consecutive ones).
int missed_between(std::uint8_t previous, std::uint8_t next);

} // namespace kivo::compact
