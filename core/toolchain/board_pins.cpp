#include "core/toolchain/board_pins.h"

#include <QStringList>

#include <algorithm>

namespace kivo {

namespace {

std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A whole decimal number without sign, or -1.
int whole(const QString& text)
{
    if (text.isEmpty() || text.size() > 4)
        return -1;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return text.toInt();
}

} // namespace

const std::vector<BoardPins>& BoardPins::all()
{
    // From the boards' pin maps of the Arduino AVR core. The Nano's A6 and A7 are analog
    // only; the Uno's DIP package has no A6/A7 at all. The Leonardo's serial port is USB, so
    // D0/D1 stay free.
    // Fields: pin numbers, analog inputs, number of A0, A-pins usable as digital, PWM pins,
    // serial pins.
    const auto board = [](const char* fqbn, const char* name, int pins, int analog, int a0,
                          int analog_digital, std::vector<int> pwm, std::vector<int> serial) {
        return BoardPins{QString::fromLatin1(fqbn),
                         QString::fromLatin1(name),
                         pins,
                         analog,
                         a0,
                         analog_digital,
                         std::move(pwm),
                         std::move(serial)};
    };
    static const std::vector<BoardPins> boards = {
        board("arduino:avr:uno", "Arduino Uno", 20, 6, 14, 6, {3, 5, 6, 9, 10, 11}, {0, 1}),
        board("arduino:avr:nano", "Arduino Nano", 22, 8, 14, 6, {3, 5, 6, 9, 10, 11}, {0, 1}),
        board("arduino:avr:mega", "Arduino Mega 2560", 70, 16, 54, 16,
              join(range(2, 13), {44, 45, 46}), {0, 1}),
        board("arduino:avr:leonardo", "Arduino Leonardo", 30, 12, 18, 12, {3, 5, 6, 9, 10, 11, 13},
              {}),
    };
    return boards;
}

const BoardPins* BoardPins::find(const QString& fqbn)
{
    const QString id = fqbn.trimmed().section(QLatin1Char(':'), 0, 2);
    for (const BoardPins& b : all())
        if (b.fqbn == id)
            return &b;
    return nullptr;
}

std::optional<BoardPins::Pin> BoardPins::pin(const QString& raw, bool* known) const
{
    const QString text = raw.trimmed();
    if (known)
        *known = true;
    if (text == QLatin1String("LED_BUILTIN"))
        return Pin{13, -1};
    if (const int n = whole(text); n >= 0) {
        const int channel = n - analog_first;
        if (channel >= 0 && channel < analog_count)
            return Pin{channel < analog_digital ? n : -1, channel};
        if (n >= digital_count)
            return std::nullopt;
        return Pin{n, -1};
    }
    if (text.size() >= 2 && text.at(0) == QLatin1Char('A')) {
        const int n = whole(text.mid(1));
        if (n >= 0) {
            if (n >= analog_count)
                return std::nullopt;
            return Pin{n < analog_digital ? analog_first + n : -1, n};
        }
    }
    if (known)
        *known = false;
    return std::nullopt;
}

bool BoardPins::has_pwm(int digital) const
{
    return std::find(pwm.begin(), pwm.end(), digital) != pwm.end();
}

bool BoardPins::is_serial(int digital) const
{
    return std::find(serial.begin(), serial.end(), digital) != serial.end();
}

QString BoardPins::pwm_list() const
{
    QStringList names;
    for (const int p : pwm)
        names << QString::number(p);
    return names.join(QStringLiteral(", "));
}

QString BoardPins::analog_range() const
{
    return QStringLiteral("A0–A%1").arg(analog_count - 1);
}

} // namespace kivo
