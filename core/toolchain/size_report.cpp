#include "core/toolchain/size_report.h"

#include <QRegularExpression>

namespace kivo {

namespace {

int percent(qint64 used, qint64 max)
{
    if (used < 0 || max <= 0)
        return -1;
    return static_cast<int>(used * 100 / max);
}

QString figure(const QString& name, qint64 used, qint64 max)
{
    if (used < 0)
        return name + QStringLiteral(" ?");
    if (max <= 0)
        return QStringLiteral("%1 %2 bytes").arg(name).arg(used);
    return QStringLiteral("%1 %2 de %3 bytes (%4%)")
        .arg(name)
        .arg(used)
        .arg(max)
        .arg(percent(used, max));
}

// The last match of `pattern` in `text`: (used, max) with max -1 when the line names none.
std::optional<std::pair<qint64, qint64>> last_figures(const QString& text,
                                                      const QRegularExpression& pattern)
{
    std::optional<std::pair<qint64, qint64>> found;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qint64 max = m.captured(2).isEmpty() ? -1 : m.captured(2).toLongLong();
        found = std::pair{m.captured(1).toLongLong(), max};
    }
    return found;
}

} // namespace

int MemoryUse::flash_percent() const
{
    return percent(flash_used, flash_max);
}

int MemoryUse::sram_percent() const
{
    return percent(sram_used, sram_max);
}

bool MemoryUse::sram_tight() const
{
    return sram_used >= 0 && sram_max > 0 && sram_used * 100 > sram_max * SRAM_WARNING_PERCENT;
}

QString MemoryUse::summary_line() const
{
    return QStringLiteral("[INFO] Memoria: %1 · %2")
        .arg(figure(QStringLiteral("flash"), flash_used, flash_max),
             figure(QStringLiteral("SRAM"), sram_used, sram_max));
}

std::optional<MemoryUse> parse_size_report(const QString& output)
{
    // One line each; the maximum is optional (some cores do not state it).
    static const QRegularExpression flash(
        QStringLiteral(R"(Sketch uses (\d+) bytes[^\n]*? of program storage space\.)"
                       R"((?:[^\n]*?Maximum is (\d+) bytes)?)"));
    static const QRegularExpression sram(
        QStringLiteral(R"(Global variables use (\d+) bytes[^\n]*? of dynamic memory)"
                       R"((?:[^\n]*?Maximum is (\d+) bytes)?)"));
    const auto program = last_figures(output, flash);
    if (!program)
        return std::nullopt;
    MemoryUse use;
    use.flash_used = program->first;
    use.flash_max = program->second;
    if (const auto data = last_figures(output, sram)) {
        use.sram_used = data->first;
        use.sram_max = data->second;
    }
    return use;
}

} // namespace kivo
