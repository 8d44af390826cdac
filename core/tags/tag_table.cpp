#include "core/tags/tag_table.h"

#include "core/model/json.h"
#include "core/toolchain/board_pins.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace kivo {

const QStringList& TagTable::DATA_TYPES()
{
    static const QStringList types = {
        QStringLiteral("BOOL"), QStringLiteral("BYTE"),  QStringLiteral("WORD"),
        QStringLiteral("INT"),  QStringLiteral("DINT"),  QStringLiteral("DWORD"),
        QStringLiteral("REAL"), QStringLiteral("LREAL"),
    };
    return types;
}

const QStringList& TagTable::AREAS()
{
    static const QStringList areas = {QStringLiteral("I"),  QStringLiteral("Q"),
                                      QStringLiteral("AI"), QStringLiteral("AQ"),
                                      QStringLiteral("M"),  QStringLiteral("DB")};
    return areas;
}

const QStringList& TagTable::HMI_ACCESS()
{
    static const QStringList access = {QStringLiteral("NONE"), QStringLiteral("RO"),
                                       QStringLiteral("RW")};
    return access;
}

const QStringList& TagTable::SOURCES()
{
    static const QStringList sources = {QStringLiteral("PLC"), QStringLiteral("ARDUINO")};
    return sources;
}

const QStringList& TagTable::IO_MODES()
{
    static const QStringList modes = {QStringLiteral("AUTO"), QStringLiteral("INPUT"),
                                      QStringLiteral("INPUT_PULLUP"), QStringLiteral("OUTPUT")};
    return modes;
}

double TagTable::parse_number(const QString& text, double fallback)
{
    QString cleaned = text;
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = cleaned.trimmed().toDouble(&ok);
    // NaN and infinities would reach the generated sketch and the project file as words.
    return ok && std::isfinite(value) ? value : fallback;
}

QString TagTable::number_text(double value)
{
    return QString::fromLatin1(format_json_real(value));
}

Variable TagTable::memory_tag(int k)
{
    Variable v;
    v.name = QStringLiteral("M_Tag%1").arg(k);
    v.data_type = QStringLiteral("BOOL");
    v.area = QStringLiteral("M");
    v.hmi_access = QStringLiteral("RW");
    return v;
}

Variable TagTable::io_tag(const QString& area, int k)
{
    Variable v;
    if (area == QLatin1String("I")) {
        v.name = QStringLiteral("DI_%1").arg(k);
        v.area = QStringLiteral("I");
        v.pin = QStringLiteral("2");
        v.comment = QStringLiteral("Entrada digital");
        v.hmi_access = QStringLiteral("RO");
        v.io_mode = QStringLiteral("INPUT_PULLUP");
        v.inverted = true;
    } else if (area == QLatin1String("Q")) {
        v.name = QStringLiteral("DO_%1").arg(k);
        v.area = QStringLiteral("Q");
        v.pin = QStringLiteral("13");
        v.comment = QStringLiteral("Salida digital");
        v.hmi_access = QStringLiteral("RW");
        v.io_mode = QStringLiteral("OUTPUT");
    } else if (area == QLatin1String("AI")) {
        v.name = QStringLiteral("AI_%1").arg(k);
        v.data_type = QStringLiteral("REAL");
        v.area = QStringLiteral("AI");
        v.pin = QStringLiteral("A0");
        v.initial = QStringLiteral("0");
        v.comment = QStringLiteral("Entrada analógica escalada");
        v.hmi_access = QStringLiteral("RO");
        v.analog_auto_scale = true;
        v.analog_raw_min = 0.0;
        v.analog_raw_max = 1023.0;
        v.analog_eng_min = 0.0;
        v.analog_eng_max = 100.0;
    } else {
        v.name = QStringLiteral("AO_%1").arg(k);
        v.data_type = QStringLiteral("INT");
        v.area = QStringLiteral("AQ");
        v.pin = QStringLiteral("3");
        v.initial = QStringLiteral("0");
        v.comment = QStringLiteral("Salida PWM / DAC según CPU");
        v.hmi_access = QStringLiteral("RW");
    }
    return v;
}

Variable TagTable::io_tag(const QString& area, int k, const std::vector<Variable>& tags,
                          const QString& fqbn)
{
    Variable v = io_tag(area, k);
    if (area == QLatin1String("I") || area == QLatin1String("Q"))
        v.pin = next_free_pin(tags, fqbn, area == QLatin1String("Q"));
    return v;
}

namespace {

const BoardPins& board_or_uno(const QString& fqbn)
{
    if (const BoardPins* board = BoardPins::find(fqbn))
        return *board;
    return *BoardPins::find(QStringLiteral("arduino:avr:uno"));
}

// What a pin text stands for on the board: "D<n>" for a digital pin, "A<n>" for an
// analog-only input, the text itself (upper case) for a name the table does not know.
QString pin_key(const BoardPins& board, const QString& text)
{
    const std::optional<BoardPins::Pin> pin = board.pin(text);
    if (pin && pin->digital >= 0)
        return QStringLiteral("D%1").arg(pin->digital);
    if (pin && pin->analog >= 0)
        return QStringLiteral("A%1").arg(pin->analog);
    return text.trimmed().toUpper();
}

QString pin_text(const BoardPins& board, int digital)
{
    const int channel = digital - board.analog_first;
    if (channel >= 0 && channel < board.analog_digital)
        return QStringLiteral("A%1").arg(channel);
    return QString::number(digital);
}

} // namespace

bool TagTable::uses_pin(const Variable& tag)
{
    const QString area = tag.area.trimmed().toUpper();
    return !tag.pin.trimmed().isEmpty() &&
           (area == QLatin1String("I") || area == QLatin1String("Q") ||
            area == QLatin1String("AI") || area == QLatin1String("AQ"));
}

bool TagTable::may_invert(const QString& data_type, const QString& area)
{
    const QString a = area.trimmed().toUpper();
    return data_type.trimmed().toUpper() == QLatin1String("BOOL") &&
           (a == QLatin1String("I") || a == QLatin1String("Q"));
}

QString TagTable::next_free_pin(const std::vector<Variable>& tags, const QString& fqbn, bool output)
{
    const BoardPins& board = board_or_uno(fqbn);
    QSet<QString> used;
    for (const Variable& v : tags)
        if (uses_pin(v))
            used.insert(pin_key(board, v.pin));
    const int led = 13;
    const int last_plain = std::min(board.digital_count, board.analog_first) - 1;
    std::vector<int> order;
    if (output) {
        for (int n = std::min(led, last_plain); n >= 0; --n)
            order.push_back(n);
        for (int n = led + 1; n <= last_plain; ++n)
            order.push_back(n);
    } else {
        for (int n = 2; n <= last_plain; ++n)
            if (n != led)
                order.push_back(n);
    }
    // Then the analog pins that also work as digital ones, then the LED's pin for an input.
    for (int c = 0; c < board.analog_digital; ++c)
        order.push_back(board.analog_first + c);
    if (!output && led <= last_plain)
        order.push_back(led);
    for (const int n : order) {
        if (board.is_serial(n) || n < 0)
            continue;
        if (!used.contains(QStringLiteral("D%1").arg(n)))
            return pin_text(board, n);
    }
    return QString();
}

std::vector<TagTable::PinClash> TagTable::pin_clashes(const std::vector<Variable>& tags,
                                                      const QString& fqbn)
{
    const BoardPins& board = board_or_uno(fqbn);
    std::vector<PinClash> clashes;
    QHash<QString, size_t> at;
    for (size_t i = 0; i < tags.size(); ++i) {
        const Variable& v = tags[i];
        if (!uses_pin(v))
            continue;
        const QString key = pin_key(board, v.pin);
        const auto found = at.constFind(key);
        const size_t c = found != at.constEnd() ? found.value() : clashes.size();
        if (found == at.constEnd()) {
            at.insert(key, c);
            clashes.push_back({v.pin.trimmed(), {}, false});
        }
        clashes[c].tags.push_back(static_cast<int>(i));
        const QString area = v.area.trimmed().toUpper();
        if (area == QLatin1String("Q") || area == QLatin1String("AQ"))
            clashes[c].output = true;
    }
    std::erase_if(clashes, [](const PinClash& c) { return c.tags.size() < 2; });
    return clashes;
}

QString TagTable::summary(const std::vector<Variable>& variables)
{
    if (variables.empty())
        return QStringLiteral("Sin tags todavía. Crea lógica o usa ‘Leer tags de la lógica’.");
    qsizetype detected = 0;
    for (const Variable& v : variables)
        detected += v.auto_created ? 1 : 0;
    return QStringLiteral("%1 tag(s) · %2 detectado(s) desde lógica")
        .arg(variables.size())
        .arg(detected);
}

void TagTable::map_to_output(Variable& tag, const QString& pin, bool active_low)
{
    tag.area = QStringLiteral("Q");
    tag.data_type = QStringLiteral("BOOL");
    tag.pin = pin.trimmed();
    tag.io_mode = QStringLiteral("OUTPUT");
    tag.hmi_access = QStringLiteral("RW");
    tag.inverted = active_low;
}

} // namespace kivo
