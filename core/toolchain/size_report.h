#pragma once

// The firmware's memory use as the compiler's size report states it ("Sketch uses N bytes
// (P%) of program storage space. Maximum is M bytes." and "Global variables use N bytes ...
// of dynamic memory, ... Maximum is M bytes."). Boards whose tool states no maximum give -1.

#include <QString>

#include <optional>

namespace kivo {

struct MemoryUse
{
    static constexpr int SRAM_WARNING_PERCENT = 75;

    qint64 flash_used = -1;
    qint64 flash_max = -1;
    qint64 sram_used = -1;
    qint64 sram_max = -1;

    // Whole percent, rounded down as the tool prints it; -1 when a figure is missing.
    int flash_percent() const;
    int sram_percent() const;
    // More than SRAM_WARNING_PERCENT of the SRAM is taken by globals: the stack and the serial
    // buffers may not fit at run time. Compared on the bytes, not on the rounded percent.
    bool sram_tight() const;

    // "[INFO] Memoria: flash 12126 de 32256 bytes (37%) · SRAM 565 de 2048 bytes (27%)"
    QString summary_line() const;

    bool operator==(const MemoryUse&) const = default;
};

// The last size report in a tool output (an upload's text holds its compile's), or absent
// when the output carries none.
std::optional<MemoryUse> parse_size_report(const QString& output);

} // namespace kivo
