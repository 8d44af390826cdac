#include "core/online/command_echo.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace kivo {

namespace {

// The number the bridge reads from a value text: leading blanks skipped, the longest decimal
// prefix (strtod's, without hexadecimal forms), 0 when there is none.
double bridge_number(const QString& raw)
{
    qsizetype i = 0;
    while (i < raw.size() && (raw[i] == QLatin1Char(' ') || raw[i] == QLatin1Char('\t')))
        ++i;
    const QString text = raw.mid(i);
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    static const QRegularExpression special(QStringLiteral("^([+-]?)(inf|nan)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // "0x1F" reads as its leading 0, as on the board.
    if (const auto m = decimal.match(text); m.hasMatch())
        return m.captured(0).toDouble();
    if (const auto m = special.match(text); m.hasMatch()) {
        const double v = m.captured(2).compare(QLatin1String("inf"), Qt::CaseInsensitive) == 0
                             ? std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::quiet_NaN();
        return m.captured(1) == QLatin1String("-") ? -v : v;
    }
    return 0.0;
}

// Truncated toward zero and saturated to [lo, hi], not-a-number giving 0: the bridge's
// conversion into an integer variable.
double to_integer(double x, double lo, double hi)
{
    if (std::isnan(x))
        return 0.0;
    return std::max(lo, std::min(hi, std::trunc(x)));
}

bool integer_echo(const QString& echoed, double* value)
{
    static const QRegularExpression whole(QStringLiteral("^-?\\d{1,20}$"));
    if (!whole.match(echoed).hasMatch())
        return false;
    *value = echoed.toDouble();
    return true;
}

bool real_echo_matches(double x, const QString& echoed)
{
    // The Arduino core's print of a real: "nan", "inf", "ovf" beyond an unsigned long.
    if (std::isnan(x))
        return echoed == QLatin1String("nan");
    if (std::isinf(x))
        return echoed == QLatin1String("inf");
    if (std::fabs(x) > 4294967040.0)
        return echoed == QLatin1String("ovf");
    static const QRegularExpression fixed(QStringLiteral("^-?\\d+(\\.\\d+)?$"));
    if (!fixed.match(echoed).hasMatch())
        return false;
    // Six or eight decimals, worked out in single precision on AVR boards.
    const double e = echoed.toDouble();
    return std::fabs(e - x) <= 2e-6 + 1e-6 * std::fabs(x);
}

} // namespace

bool echo_matches(const QString& type, const QString& sent, const QString& echoed)
{
    if (type == QLatin1String("BOOL")) {
        const QString& t = sent;
        const bool on = t == QLatin1String("1") ||
                        t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                        t.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0 ||
                        t.compare(QLatin1String("high"), Qt::CaseInsensitive) == 0;
        return echoed == (on ? QLatin1String("1") : QLatin1String("0"));
    }
    const double x = bridge_number(sent);
    struct Span
    {
        const char* type;
        double lo, hi;
    };
    static const Span SPANS[] = {
        {"BYTE", 0, 255},
        {"WORD", 0, 65535},
        {"DINT", -2147483648.0, 2147483647.0},
        {"DWORD", 0, 4294967295.0},
    };
    double e = 0;
    for (const Span& s : SPANS)
        if (type == QLatin1String(s.type))
            return integer_echo(echoed, &e) && e == to_integer(x, s.lo, s.hi);
    if (type == QLatin1String("INT")) {
        // "INT" is also the name of the 8-bit signed entries: saturated either way.
        return integer_echo(echoed, &e) &&
               (e == to_integer(x, -32768, 32767) || e == to_integer(x, -128, 127));
    }
    if (type == QLatin1String("REAL"))
        return real_echo_matches(static_cast<double>(static_cast<float>(x)), echoed);
    return real_echo_matches(x, echoed);
}

QString CommandEcho::echoed() const
{
    const bool other_type = echoed_name == name && !type.isEmpty() && echoed_type != type;
    return echoed_name + (other_type ? QStringLiteral(" (%1)").arg(echoed_type) : QString()) +
           QStringLiteral(" = ") + echoed_value;
}

QString CommandEcho::text() const
{
    const QString asked = QStringLiteral("%1 %2 = %3").arg(word, name, value);
    const QString tail =
        QStringLiteral(" Posible error en la línea serie: se releen los valores del Arduino.");
    switch (result) {
    case Result::Confirmed:
    case Result::Refused:
        return QString();
    case Result::OtherName:
        return QStringLiteral("%1 no confirmado: el Arduino confirmó otro tag (%2).")
                   .arg(asked, echoed()) +
               tail;
    case Result::OtherValue:
        return QStringLiteral("%1 no confirmado: el Arduino confirmó %2.").arg(asked, echoed()) +
               tail;
    case Result::NoReply:
        return QStringLiteral("%1 sin confirmación del Arduino.").arg(asked) + tail;
    }
    return QString();
}

} // namespace kivo
