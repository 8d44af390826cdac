#include "core/online/tag_value_check.h"

#include "core/online/online_link.h"

#include <QRegularExpression>

#include <cfloat>
#include <cmath>

namespace kivo {

namespace {

struct Range
{
    double lo;
    double hi;
    bool integer;
};

Range range_of(const QString& type)
{
    if (type == QLatin1String("BYTE"))
        return {0, 255, true};
    if (type == QLatin1String("WORD"))
        return {0, 65535, true};
    if (type == QLatin1String("INT"))
        return {-32768, 32767, true};
    if (type == QLatin1String("DWORD"))
        return {0, 4294967295.0, true};
    if (type == QLatin1String("REAL"))
        return {-FLT_MAX, FLT_MAX, false};
    if (type == QLatin1String("LREAL"))
        return {-DBL_MAX, DBL_MAX, false};
    return {-2147483648.0, 2147483647.0, true}; // DINT and every type stored as int32_t
}

QString whole_text(double v)
{
    return QString::number(static_cast<qint64>(v));
}

} // namespace

TagValueCheck check_tag_value(const QString& name, const QString& data_type, const QString& raw)
{
    TagValueCheck r;
    const QString text = raw.trimmed();
    QString type = data_type.trimmed().toUpper();
    if (text.isEmpty()) {
        r.message = QStringLiteral("Escribe un valor para %1.").arg(name);
        return r;
    }
    if (type == QLatin1String("BOOL")) {
        const QString t = text.toUpper();
        if (t == QLatin1String("TRUE") || t == QLatin1String("1")) {
            r.ok = true;
            r.value = QStringLiteral("1");
        } else if (t == QLatin1String("FALSE") || t == QLatin1String("0")) {
            r.ok = true;
            r.value = QStringLiteral("0");
        } else {
            r.message =
                QStringLiteral("%1 es BOOL: escribe TRUE, FALSE, 1 o 0 (no «%2»).").arg(name, text);
        }
        return r;
    }

    const Range range = range_of(type);
    if (range.integer && type != QLatin1String("BYTE") && type != QLatin1String("WORD") &&
        type != QLatin1String("INT") && type != QLatin1String("DWORD"))
        type = type == QLatin1String("DINT") ? type : type + QStringLiteral(" (DINT)");
    // A plain decimal number, as the board reads it; no hexadecimal, no "inf", no comma.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!number.match(text).hasMatch()) {
        r.message = QStringLiteral("«%1» no es un número; %2 es %3.").arg(text, name, type);
        return r;
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    const QString span =
        range.integer ? QStringLiteral("%1 a %2").arg(whole_text(range.lo), whole_text(range.hi))
                      : QStringLiteral("±%1").arg(range.hi, 0, 'g', 9);
    if (!ok || !std::isfinite(v) || v < range.lo || v > range.hi) {
        r.message =
            QStringLiteral("%1 está fuera del rango de %2 (%3: %4).").arg(text, name, type, span);
        return r;
    }
    if (!range.integer) {
        r.ok = true;
        r.value = text;
        return r;
    }
    if (v != std::trunc(v)) {
        // Within an integer range, the nearest whole value is within it too.
        r.rounded = whole_text(std::round(v));
        r.message = QStringLiteral("%1 es %2 (entero): %3 tiene decimales. Escribe un entero "
                                   "(redondeado: %4).")
                        .arg(name, type, text, r.rounded);
        return r;
    }
    r.ok = true;
    r.value = whole_text(v);
    return r;
}

QString tag_type_on_link(const OnlineLink& link, const QString& name)
{
    for (const FirmwareEntry& e : link.firmware_entries())
        if (e.name == name)
            return e.type;
    if (const Project* p = link.project())
        for (const Variable& v : p->variables)
            if (v.name == name)
                return v.data_type;
    return QString();
}

} // namespace kivo
