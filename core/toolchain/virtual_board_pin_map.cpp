#include "core/toolchain/virtual_board_pin_map.h"

#include "core/toolchain/board_pins.h"

#include <algorithm>

namespace kivo {

namespace {

QString up(const QString& text)
{
    return text.trimmed().toUpper();
}

bool is_bool(const Variable& v)
{
    return up(v.data_type) == QLatin1String("BOOL");
}

} // namespace

QString VirtualPinBinding::press_command(bool pressed) const
{
    const QString level = !pressed  ? QStringLiteral("released")
                          : pull_up ? QStringLiteral("low")
                                    : QStringLiteral("high");
    return QStringLiteral("pin %1 %2").arg(pin).arg(level);
}

QString VirtualPinBinding::analog_command(int counts) const
{
    return QStringLiteral("analog A%1 %2").arg(channel).arg(qBound(0, counts, 1023));
}

bool VirtualPinBinding::tag_state(int level) const
{
    return (level != 0) != inverted;
}

double VirtualPinBinding::scaled_value(int counts) const
{
    if (!variable.analog_auto_scale)
        return counts;
    const double r0 = variable.analog_raw_min, r1 = variable.analog_raw_max;
    const double e0 = variable.analog_eng_min, e1 = variable.analog_eng_max;
    const double den = r1 == r0 ? 1.0 : r1 - r0;
    return e0 + (counts - r0) * (e1 - e0) / den;
}

VirtualBoardPinMap::VirtualBoardPinMap(const Project& project, const QString& fqbn)
{
    const BoardPins* board = BoardPins::find(fqbn);
    if (!board)
        return;
    // A-pins without a digital number (A6, A7 on a Nano) are not on the virtual board.
    const int count = std::min(board->digital_count, board->analog_first + board->analog_digital);
    for (int n = 0; n < count; ++n) {
        VirtualPinBinding b;
        b.pin = n;
        const bool analog = n >= board->analog_first && board->analog_count > 0 &&
                            n < board->analog_first + board->analog_count;
        b.channel = analog ? n - board->analog_first : -1;
        b.label = analog ? QStringLiteral("A%1").arg(b.channel) : QStringLiteral("D%1").arg(n);
        pins_.push_back(b);
    }
    for (const Variable& v : project.variables) {
        if (v.pin.trimmed().isEmpty() || !v.alias_of.isEmpty())
            continue;
        const auto pin = board->pin(v.pin);
        if (!pin || pin->digital < 0 || pin->digital >= static_cast<int>(pins_.size()))
            continue;
        VirtualPinBinding& b = pins_[static_cast<size_t>(pin->digital)];
        if (!b.tag.isEmpty())
            continue; // the first tag on a pin is the one the panel shows
        const QString area = up(v.area);
        if (area == QLatin1String("I") && is_bool(v))
            b.kind = VirtualPinBinding::Button;
        else if (area == QLatin1String("AI") && b.channel >= 0)
            b.kind = VirtualPinBinding::Analog;
        else if (area == QLatin1String("Q") && is_bool(v))
            b.kind = VirtualPinBinding::Lamp;
        else if (area == QLatin1String("AQ"))
            b.kind = VirtualPinBinding::Pwm;
        else
            continue;
        const QString mode = up(v.io_mode);
        b.tag = v.name;
        b.area = area;
        b.pull_up = mode == QLatin1String("INPUT_PULLUP") ||
                    (mode == QLatin1String("AUTO") && area == QLatin1String("I"));
        b.inverted = v.inverted;
        b.variable = v;
    }
}

const VirtualPinBinding* VirtualBoardPinMap::for_tag(const QString& tag) const
{
    for (const VirtualPinBinding& b : pins_)
        if (!b.tag.isEmpty() && b.tag == tag)
            return &b;
    return nullptr;
}

} // namespace kivo
