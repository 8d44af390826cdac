#include "core/toolchain/device_entries.h"

namespace kivo {

namespace {

const QString SEPARATOR = QStringLiteral(" — ");

} // namespace

QString device_entry_text(const QString& first, const QString& second)
{
    return first + SEPARATOR + second;
}

QString fqbn_from_entry(const QString& text, const QString& data)
{
    const QString shown = text.trimmed();
    if (!shown.contains(SEPARATOR))
        return shown;
    if (!data.isEmpty())
        return data;
    return shown.mid(shown.lastIndexOf(SEPARATOR) + SEPARATOR.size()).trimmed();
}

QString port_from_entry(const QString& text, const QString& data)
{
    if (!data.isEmpty())
        return data;
    return text.section(SEPARATOR, 0, 0).trimmed();
}

} // namespace kivo
