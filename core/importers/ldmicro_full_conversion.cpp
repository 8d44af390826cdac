// The full conversion of an LDmicro program. A rung is read as LDmicro stores it, a tree of
// SERIES and PARALLEL nodes around instruction lines, and written out as one or more networks
// that give the same result in the same scan order:
// - series elements stay in series on the main line;
// - a PARALLEL whose legs hold only in-line elements becomes one branch group;
// - parallel outputs at the end of a rung become several outputs of one network;
// - anything deeper (nested parallels, outputs or counters inside legs) is split: the power
//   that feeds the structure is kept in an internal BOOL tag (LD_R<rung>_<k>), each leg
//   becomes a network of its own fed by that tag, and their results are ORed again.
// Instructions whose LDmicro output does not depend on their input (counters, the retentive
// timer) end the network they stand in; what follows them starts a new one from their
// condition.

#include "core/importers/ldmicro_common.h"
#include "core/importers/ldmicro_importer.h"
#include "core/ladder/rung_builder.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace kivo {

using namespace ldmicro_detail;

namespace {

// How one LDmicro instruction line is carried into the networks.
struct Conversion
{
    enum class Kind {
        Inline,      // elements that combine or act on the power and hand it on
        Output,      // one COIL, SET or RESET
        Independent, // action elements; the power afterwards is `condition`, not the input
        Circular,    // CTC: `elements` fed by the power, `after` in a network of its own
        Skip,        // SHORT, PLACEHOLDER: nothing to do, power unchanged
        Comment,     // a COMMENT line
        Unsupported, // no equal in our instruction set: a note, power unchanged
    };
    Kind kind = Kind::Skip;
    std::vector<LadderElement> elements;
    std::vector<LadderElement> condition;
    std::vector<LadderElement> after;
    QString text; // the comment text, or the line that was not converted
};

struct Node
{
    enum class Type { Leaf, Series, Parallel };
    Type type = Type::Leaf;
    Conversion conversion;
    std::vector<Node> children;
};

LadderElement element(const QString& kind, const QString& symbol = {},
                      const QString& parameter = {}, const QString& parameter2 = {})
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    e.parameter = parameter;
    e.parameter2 = parameter2;
    return e;
}

bool is_literal(const QString& word)
{
    static const QRegularExpression re(QStringLiteral("^[-+]?[0-9]+$"));
    return re.match(word).hasMatch();
}

// LDmicro keeps line breaks of a comment as the two characters "\n" and a backslash as "\\".
QString unescape_comment(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == QLatin1Char('n')) {
                out.append(QLatin1Char('\n'));
                ++i;
                continue;
            }
            if (next == QLatin1Char('r')) {
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\')) {
                out.append(QLatin1Char('\\'));
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out.trimmed();
}

const QHash<QString, QString>& comparison_kinds()
{
    static const QHash<QString, QString> kinds = {{QStringLiteral("EQU"), QStringLiteral("EQ")},
                                                  {QStringLiteral("NEQ"), QStringLiteral("NE")},
                                                  {QStringLiteral("GRT"), QStringLiteral("GT")},
                                                  {QStringLiteral("GEQ"), QStringLiteral("GE")},
                                                  {QStringLiteral("LES"), QStringLiteral("LT")},
                                                  {QStringLiteral("LEQ"), QStringLiteral("LE")}};
    return kinds;
}

const QSet<QString>& arithmetic_kinds()
{
    static const QSet<QString> kinds = {QStringLiteral("ADD"), QStringLiteral("SUB"),
                                        QStringLiteral("MUL"), QStringLiteral("DIV")};
    return kinds;
}

// What the whole program says about its names, gathered before any rung is converted.
struct Symbols
{
    QSet<QString> counters;  // CTU/CTD: KIVO counter instances
    QSet<QString> circular;  // CTC only: an INT tag
    QSet<QString> timers;    // TON/TOF instances
    QSet<QString> retentive; // RTO: retentive timer instances
    QSet<QString> integers;  // operands of comparisons, moves, arithmetic, ADC and PWM
    QSet<QString> wide;      // integers that take a value outside INT
    QStringList integer_order;

    void add_integer(const QString& name)
    {
        if (name.isEmpty() || is_literal(name) || integers.contains(name))
            return;
        integers.insert(name);
        integer_order.append(name);
    }
};

class FullConversion
{
public:
    FullConversion(const QByteArray& latin1, const QString& file_name) : file_name_(file_name)
    {
        lines_ = split_lines(QString::fromLatin1(latin1));
    }

    LdmicroImport run();

private:
    // Reading.
    void read_header();
    void collect_symbols();
    void read_io_list();
    Conversion convert(const QStringList& words, const QString& line);
    QString operand(const QString& word);
    QString pin_for(const QString& name) const;

    // Writing.
    struct Source
    {
        QString tag;                          // an internal BOOL tag feeding the network
        std::vector<LadderElement> condition; // or the condition elements it starts with
    };
    struct MainItem
    {
        bool group = false;
        LadderElement single;
        std::vector<std::vector<LadderElement>> legs; // legs[0] is the main leg
    };
    struct Builder
    {
        std::vector<MainItem> items;
        std::vector<LadderElement> outputs;
        Source source;
        size_t source_items = 0;
    };
    Builder start(const Source& source) const;
    void push(Builder& b, const LadderElement& e) const;
    void finalize(Builder& b);
    QString materialize(Builder& b);
    QString new_internal_tag();
    void emit_series(const std::vector<Node>& nodes, const Source& source, const QString& capture);
    static std::vector<std::vector<const Node*>> branches_of(const Node& parallel);
    static bool leaves_only(const std::vector<const Node*>& branch,
                            std::initializer_list<Conversion::Kind> allowed);
    void convert_rung(int number, const std::vector<Node>& body);

    void add_tag(const Variable& tag);
    void ensure_bool_tag(const QString& name, const QString& area);

    QString file_name_;
    QStringList lines_;
    LdmicroImport result_;
    Symbols symbols_;
    QSet<QString> seen_;
    bool uno_pins_ = false;
    QHash<QString, QString> old_pins_; // I/O list: name → LDmicro pin text

    // Per rung.
    int rung_ = 0;
    int internal_ = 0;
    QHash<QString, int> instance_counts_;
    std::vector<LadderRung> networks_;
    QStringList review_;
    QStringList comments_;
};

} // namespace

QString atmega328_dip_arduino_pin(int package_pin)
{
    // ATmega328P, 28-pin DIP, as wired on the Uno: PD0..PD7 = D0..D7 on pins 2-6 and 11-13,
    // PB0..PB5 = D8..D13 on pins 14-19, PC0..PC5 = A0..A5 on pins 23-28.
    static const QHash<int, QString> pins = {
        {2, QStringLiteral("0")},   {3, QStringLiteral("1")},   {4, QStringLiteral("2")},
        {5, QStringLiteral("3")},   {6, QStringLiteral("4")},   {11, QStringLiteral("5")},
        {12, QStringLiteral("6")},  {13, QStringLiteral("7")},  {14, QStringLiteral("8")},
        {15, QStringLiteral("9")},  {16, QStringLiteral("10")}, {17, QStringLiteral("11")},
        {18, QStringLiteral("12")}, {19, QStringLiteral("13")}, {23, QStringLiteral("A0")},
        {24, QStringLiteral("A1")}, {25, QStringLiteral("A2")}, {26, QStringLiteral("A3")},
        {27, QStringLiteral("A4")}, {28, QStringLiteral("A5")}};
    return pins.value(package_pin);
}

namespace {

void FullConversion::read_header()
{
    static const QRegularExpression micro(QStringLiteral("^MICRO\\s*=\\s*(.*)$"));
    static const QRegularExpression cycle(QStringLiteral("^CYCLE\\s*=\\s*([0-9]+)"));
    static const QRegularExpression uno_chip(QStringLiteral("atmega\\s*328"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dip(QStringLiteral("(28\\W*P?DIP|P?DIP\\W*28)"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (const QString& raw : lines_) {
        const QString line = raw.trimmed();
        if (line == QLatin1String("IO LIST") || line == QLatin1String("PROGRAM") ||
            line == QLatin1String("RUNG"))
            break;
        if (const auto m = micro.match(line); m.hasMatch()) {
            const QString name = m.captured(1);
            uno_pins_ = uno_chip.match(name).hasMatch() && dip.match(name).hasMatch();
            if (!uno_pins_)
                result_.notes.append(
                    QStringLiteral("Microcontrolador LDmicro \"%1\": los pines no se traducen; "
                                   "asígnalos en la tabla de tags.")
                        .arg(name.trimmed()));
        } else if (const auto c = cycle.match(line); c.hasMatch()) {
            const qint64 us = c.captured(1).toLongLong();
            if (us >= 1000 && us % 1000 == 0 && us / 1000 <= 10000) {
                result_.project.scan_ms = static_cast<int>(us / 1000);
            } else {
                result_.notes.append(QStringLiteral("Ciclo LDmicro de %1 µs: no es un número "
                                                    "entero de milisegundos; se usa %2 ms.")
                                         .arg(c.captured(1))
                                         .arg(result_.project.scan_ms));
            }
        }
    }
}

// Every instruction line of every rung, split in words, for the names the rungs use.
void FullConversion::collect_symbols()
{
    bool in_rung = false;
    for (const QString& raw : lines_) {
        if (raw == QLatin1String("RUNG")) {
            in_rung = true;
            continue;
        }
        if (!in_rung)
            continue;
        if (raw == QLatin1String("END")) {
            in_rung = false;
            continue;
        }
        const QStringList w =
            raw.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (w.isEmpty())
            continue;
        const QString& op = w[0];
        if ((op == QLatin1String("CTU") || op == QLatin1String("CTD")) && w.size() >= 2)
            symbols_.counters.insert(w[1]);
        else if (op == QLatin1String("CTC") && w.size() >= 2)
            symbols_.circular.insert(w[1]);
        else if ((op == QLatin1String("TON") || op == QLatin1String("TOF")) && w.size() >= 2)
            symbols_.timers.insert(w[1]);
        else if (op == QLatin1String("RTO") && w.size() >= 2)
            symbols_.retentive.insert(w[1]);
        else if (comparison_kinds().contains(op) && w.size() == 3) {
            symbols_.add_integer(w[1]);
            symbols_.add_integer(w[2]);
        } else if (op == QLatin1String("MOVE") && w.size() == 3) {
            symbols_.add_integer(w[1]);
            symbols_.add_integer(w[2]);
        } else if (arithmetic_kinds().contains(op) && w.size() == 4) {
            for (int i = 1; i < 4; ++i)
                symbols_.add_integer(w[i]);
        } else if ((op == QLatin1String("READ_ADC") || op == QLatin1String("SET_PWM")) &&
                   w.size() >= 2) {
            symbols_.add_integer(w[1]);
        }
        // A value outside INT makes its variables DINT.
        if ((comparison_kinds().contains(op) || op == QLatin1String("MOVE")) && w.size() == 3) {
            for (int i = 1; i < 3; ++i) {
                if (!is_literal(w[i]))
                    continue;
                const long long v = w[i].toLongLong();
                if (v < -32768 || v > 32767)
                    for (int j = 1; j < 3; ++j)
                        if (!is_literal(w[j]))
                            symbols_.wide.insert(w[j]);
            }
        }
    }
    symbols_.circular.subtract(symbols_.counters);
    // Counter, timer and retentive names are no plain integers.
    for (const QSet<QString>* s :
         {&symbols_.counters, &symbols_.circular, &symbols_.timers, &symbols_.retentive})
        for (const QString& name : *s)
            symbols_.integers.remove(name);
}

QString FullConversion::pin_for(const QString& name) const
{
    if (!uno_pins_ || !old_pins_.contains(name))
        return {};
    bool ok = false;
    const int pin = old_pins_.value(name).section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? atmega328_dip_arduino_pin(pin) : QString();
}

void FullConversion::add_tag(const Variable& tag)
{
    seen_.insert(tag.name);
    result_.project.variables.push_back(tag);
}

void FullConversion::ensure_bool_tag(const QString& name, const QString& area)
{
    if (seen_.contains(name) || name.isEmpty())
        return;
    Variable tag;
    tag.name = name;
    tag.area = area;
    tag.hmi_access = area == QLatin1String("I") ? QStringLiteral("RO") : QStringLiteral("RW");
    add_tag(tag);
}

void FullConversion::read_io_list()
{
    static const QRegularExpression entry(
        QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\s+at\\s+(.+)$"));
    bool in_list = false;
    for (const QString& raw : lines_) {
        const QString line = raw.trimmed();
        if (!in_list) {
            in_list = line == QLatin1String("IO LIST");
            continue;
        }
        if (line == QLatin1String("END")) {
            in_list = false;
            continue;
        }
        const auto m = entry.match(line);
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1);
        const QString old_pin = m.captured(2).trimmed();
        old_pins_.insert(name, old_pin);
        if (seen_.contains(name))
            continue;
        Variable tag;
        tag.name = name;
        const bool integer = symbols_.integers.contains(name);
        tag.data_type = integer ? (symbols_.wide.contains(name) ? QStringLiteral("DINT")
                                                                : QStringLiteral("INT"))
                                : QStringLiteral("BOOL");
        tag.initial = integer ? QStringLiteral("0") : QStringLiteral("FALSE");
        tag.area = integer ? QStringLiteral("M") : area_of(name);
        const QString arduino = pin_for(name);
        const bool digital = tag.area == QLatin1String("I") || tag.area == QLatin1String("Q");
        if (!arduino.isEmpty() && digital) {
            tag.pin = arduino;
            tag.comment = QStringLiteral("Importado LDmicro; pin %1 del ATmega328 (28-PDIP) = "
                                         "pin Arduino %2.")
                              .arg(old_pin, arduino);
        } else if (!arduino.isEmpty()) {
            tag.comment = QStringLiteral("Importado LDmicro; pin %1 del ATmega328 (28-PDIP) = "
                                         "pin Arduino %2 (leído por la lógica).")
                              .arg(old_pin, arduino);
        } else {
            tag.comment =
                QStringLiteral("Importado LDmicro; pin histórico %1. Remapear.").arg(old_pin);
        }
        tag.hmi_access =
            tag.area == QLatin1String("I") ? QStringLiteral("RO") : QStringLiteral("RW");
        add_tag(tag);
    }

    // The integer variables that the I/O list does not name, then the counters of CTC.
    auto add_number_tag = [this](const QString& name, const QString& type, const QString& comment) {
        if (seen_.contains(name))
            return;
        Variable tag;
        tag.name = name;
        tag.data_type = type;
        tag.initial = QStringLiteral("0");
        tag.comment = comment;
        add_tag(tag);
    };
    for (const QString& name : symbols_.integer_order)
        if (symbols_.integers.contains(name))
            add_number_tag(
                name, symbols_.wide.contains(name) ? QStringLiteral("DINT") : QStringLiteral("INT"),
                QStringLiteral("Variable entera LDmicro"));
    QStringList circular(symbols_.circular.begin(), symbols_.circular.end());
    circular.sort();
    for (const QString& name : circular)
        add_number_tag(name, QStringLiteral("INT"),
                       QStringLiteral("Contador circular LDmicro (CTC)"));
}

// An LDmicro operand as our operand: counters are read through their current value.
QString FullConversion::operand(const QString& word)
{
    if (symbols_.counters.contains(word))
        return word + QStringLiteral(".CV");
    if (symbols_.timers.contains(word) || symbols_.retentive.contains(word))
        return word + QStringLiteral(".ET");
    return word;
}

Conversion FullConversion::convert(const QStringList& w, const QString& line)
{
    using K = Conversion::Kind;
    Conversion c;
    const QString op = w.value(0);
    const int n = static_cast<int>(w.size());
    const QString network = QStringLiteral("Rung LDmicro %1").arg(rung_);
    auto unsupported = [&] {
        c.kind = K::Unsupported;
        c.text = line;
        return c;
    };
    auto instance = [&](const QString& what) {
        const int k = ++instance_counts_[what];
        return QStringLiteral("LD_R%1_%2%3").arg(rung_).arg(what).arg(k);
    };
    static const QRegularExpression bit(QStringLiteral("^[01]$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));

    if (op == QLatin1String("COMMENT")) {
        c.kind = K::Comment;
        c.text = unescape_comment(line.mid(7));
        return c;
    }
    if (op == QLatin1String("SHORT") || op == QLatin1String("PLACEHOLDER")) {
        c.kind = K::Skip;
        return c;
    }
    if (op == QLatin1String("OPEN") && n == 1) {
        c.kind = K::Inline;
        c.elements.push_back(element(QStringLiteral("CONTACT"), QStringLiteral("false")));
        return c;
    }
    if (op == QLatin1String("CONTACTS") && n == 3 && bit.match(w[2]).hasMatch()) {
        LadderElement e = element(QStringLiteral("CONTACT"), w[1]);
        e.negated = w[2] == QLatin1String("1");
        ensure_bool_tag(w[1], area_of(w[1]));
        c.kind = K::Inline;
        c.elements.push_back(e);
        return c;
    }
    if (op == QLatin1String("COIL") && n == 5 && bit.match(w[2]).hasMatch() &&
        bit.match(w[3]).hasMatch() && bit.match(w[4]).hasMatch()) {
        const QString kind = w[3] == QLatin1String("1")   ? QStringLiteral("SET")
                             : w[4] == QLatin1String("1") ? QStringLiteral("RESET")
                                                          : QStringLiteral("COIL");
        LadderElement e = element(kind, w[1]);
        e.negated = w[2] == QLatin1String("1");
        ensure_bool_tag(w[1], w[1].startsWith(QLatin1Char('Y')) ? QStringLiteral("Q")
                                                                : QStringLiteral("M"));
        c.kind = K::Output;
        c.elements.push_back(e);
        return c;
    }
    if ((op == QLatin1String("TON") || op == QLatin1String("TOF")) && n == 3 &&
        digits.match(w[2]).hasMatch()) {
        c.kind = K::Inline;
        c.elements.push_back(element(op, w[1], ldmicro_delay_to_ms(w[2])));
        return c;
    }
    if (op == QLatin1String("RTO") && n == 3 && digits.match(w[2]).hasMatch()) {
        // The retentive timer of our own: ET held while the input is off, and kept across a
        // power cut as LDmicro users expect of a retentive timer.
        LadderElement e = element(QStringLiteral("RTO"), w[1], ldmicro_delay_to_ms(w[2]),
                                  QStringLiteral("false"));
        e.retentive = true;
        c.kind = K::Inline;
        c.elements.push_back(e);
        return c;
    }
    if ((op == QLatin1String("CTU") || op == QLatin1String("CTD")) && n >= 3 && is_literal(w[2])) {
        c.kind = K::Independent;
        c.elements.push_back(element(op, w[1], w[2], QStringLiteral("false")));
        c.condition.push_back(element(QStringLiteral("GE"), w[1] + QStringLiteral(".CV"), w[2]));
        return c;
    }
    if (op == QLatin1String("CTC") && n >= 3 && is_literal(w[2])) {
        const QString value = operand(w[1]);
        c.kind = K::Circular;
        c.elements.push_back(element(QStringLiteral("R_TRIG"), instance(QStringLiteral("CTC"))));
        c.elements.push_back(element(QStringLiteral("ADD"), value, value, QStringLiteral("1")));
        c.after.push_back(element(QStringLiteral("GT"), value, w[2]));
        c.after.push_back(element(QStringLiteral("MOVE"), value, QStringLiteral("0")));
        result_.notes.append(QStringLiteral("%1: CTC %2 construido con un flanco positivo, "
                                            "%3 := %3 + 1 y, en un Network propio, %3 := 0 "
                                            "cuando pasa de %4.")
                                 .arg(network, w[1], value, w[2]));
        return c;
    }
    if (op == QLatin1String("RES") && n == 2) {
        const QString& name = w[1];
        if (symbols_.timers.contains(name))
            return unsupported();
        c.kind = K::Inline;
        c.elements.push_back(element(QStringLiteral("MOVE"), operand(name), QStringLiteral("0")));
        if (symbols_.counters.contains(name))
            result_.notes.append(
                QStringLiteral("%1: RES %2 convertido en MOVE 0 → %2.CV.").arg(network, name));
        else if (symbols_.retentive.contains(name))
            result_.notes.append(
                QStringLiteral("%1: RES %2 convertido en MOVE 0 → %2.ET.").arg(network, name));
        return c;
    }
    if ((op == QLatin1String("OSR") || op == QLatin1String("OSF")) && n == 1) {
        const bool rising = op == QLatin1String("OSR");
        c.kind = K::Inline;
        c.elements.push_back(
            element(rising ? QStringLiteral("R_TRIG") : QStringLiteral("F_TRIG"), instance(op)));
        return c;
    }
    if (comparison_kinds().contains(op) && n == 3) {
        c.kind = K::Inline;
        c.elements.push_back(element(comparison_kinds().value(op), operand(w[1]), operand(w[2])));
        return c;
    }
    if (op == QLatin1String("MOVE") && n == 3) {
        c.kind = K::Inline;
        c.elements.push_back(element(QStringLiteral("MOVE"), operand(w[1]), operand(w[2])));
        return c;
    }
    if (arithmetic_kinds().contains(op) && n == 4) {
        c.kind = K::Inline;
        c.elements.push_back(element(op, operand(w[1]), operand(w[2]), operand(w[3])));
        return c;
    }
    if (op == QLatin1String("READ_ADC") && n == 2) {
        const QString pin = pin_for(w[1]);
        if (pin.isEmpty() || !pin.startsWith(QLatin1Char('A'))) {
            review_.append(QStringLiteral("READ_ADC %1 sin pin analógico Arduino").arg(w[1]));
            result_.notes.append(QStringLiteral("%1: READ_ADC %2 sin pin analógico Arduino; "
                                                "se lee A0 hasta que lo remapees.")
                                     .arg(network, w[1]));
        }
        c.kind = K::Inline;
        c.elements.push_back(
            element(QStringLiteral("ANALOG_READ"), w[1],
                    pin.startsWith(QLatin1Char('A')) ? pin : QStringLiteral("A0")));
        return c;
    }
    if (op == QLatin1String("SET_PWM") && n == 3) {
        // LDmicro's duty cycle is a percentage; analogWrite takes 0..255.
        const QString scaled = QStringLiteral("LD_PWM_") + w[1];
        if (!seen_.contains(scaled)) {
            Variable tag;
            tag.name = scaled;
            tag.data_type = QStringLiteral("INT");
            tag.initial = QStringLiteral("0");
            tag.comment = QStringLiteral("Ciclo PWM de %1 escalado a 0..255").arg(w[1]);
            add_tag(tag);
        }
        QString pin = pin_for(w[1]);
        if (pin.isEmpty() && uno_pins_)
            pin = QStringLiteral("11"); // OC2A, the PWM output LDmicro uses on this chip
        LadderElement scale =
            element(QStringLiteral("SCALE"), scaled, operand(w[1]), QStringLiteral("0"));
        scale.parameter3 = QStringLiteral("100");
        scale.parameter4 = QStringLiteral("0");
        scale.parameter5 = QStringLiteral("255");
        c.kind = K::Inline;
        c.elements.push_back(scale);
        c.elements.push_back(element(QStringLiteral("PWM_WRITE"), scaled,
                                     pin.isEmpty() ? QStringLiteral("3") : pin));
        if (pin.isEmpty())
            review_.append(QStringLiteral("SET_PWM %1 sin pin Arduino").arg(w[1]));
        result_.notes.append(QStringLiteral("%1: SET_PWM %2 construido con SCALE 0..100 → "
                                            "0..255 en %3 y PWM_WRITE en el pin %4; la "
                                            "frecuencia de %5 Hz no se aplica (Arduino usa la "
                                            "suya).")
                                 .arg(network, w[1], scaled,
                                      pin.isEmpty() ? QStringLiteral("3 (remapear)") : pin, w[2]));
        return c;
    }
    return unsupported();
}

// ---- Writing the networks -------------------------------------------------------------

FullConversion::Builder FullConversion::start(const Source& source) const
{
    Builder b;
    b.source = source;
    if (!source.tag.isEmpty())
        push(b, element(QStringLiteral("CONTACT"), source.tag));
    for (const LadderElement& e : source.condition)
        push(b, e);
    b.source_items = b.items.size();
    return b;
}

void FullConversion::push(Builder& b, const LadderElement& e) const
{
    MainItem item;
    item.single = e;
    b.items.push_back(item);
}

QString FullConversion::new_internal_tag()
{
    QString name;
    do {
        name = QStringLiteral("LD_R%1_%2").arg(rung_).arg(++internal_);
    } while (seen_.contains(name));
    Variable tag;
    tag.name = name;
    tag.comment = QStringLiteral("Resultado intermedio del rung LDmicro %1").arg(rung_);
    add_tag(tag);
    return name;
}

// The power the builder has reached, as a tag (its network is written), or the tag that
// already holds it; empty for the rail itself.
QString FullConversion::materialize(Builder& b)
{
    if (b.items.size() == b.source_items && b.outputs.empty() && b.source.condition.empty())
        return b.source.tag;
    const QString tag = new_internal_tag();
    b.outputs.push_back(element(QStringLiteral("COIL"), tag));
    finalize(b);
    return tag;
}

void FullConversion::finalize(Builder& b)
{
    // Nothing but the power it starts from: no network needed.
    if (b.items.size() == b.source_items && b.outputs.empty()) {
        b = Builder{};
        return;
    }
    std::vector<RungPart> parts;
    parts.reserve(b.items.size());
    for (const MainItem& item : b.items)
        parts.push_back(item.group ? item.legs : RungPart{{item.single}});
    const LadderRung rung = rung_from_parts(parts, b.outputs);
    networks_.push_back(rung);
    b.items.clear();
    b.outputs.clear();
    b.source = Source{};
    b.source_items = 0;
}

std::vector<std::vector<const Node*>> FullConversion::branches_of(const Node& parallel)
{
    std::vector<std::vector<const Node*>> branches;
    for (const Node& child : parallel.children) {
        std::vector<const Node*> branch;
        if (child.type == Node::Type::Series)
            for (const Node& n : child.children)
                branch.push_back(&n);
        else
            branch.push_back(&child);
        branches.push_back(branch);
    }
    return branches;
}

bool FullConversion::leaves_only(const std::vector<const Node*>& branch,
                                 std::initializer_list<Conversion::Kind> allowed)
{
    for (const Node* n : branch) {
        if (n->type != Node::Type::Leaf)
            return false;
        if (std::find(allowed.begin(), allowed.end(), n->conversion.kind) == allowed.end())
            return false;
    }
    return true;
}

// A series inside a series adds nothing but its elements.
std::vector<Node> flatten(const std::vector<Node>& nodes)
{
    std::vector<Node> out;
    for (const Node& n : nodes) {
        if (n.type == Node::Type::Series) {
            for (Node& inner : flatten(n.children))
                out.push_back(std::move(inner));
        } else {
            out.push_back(n);
        }
    }
    return out;
}

void FullConversion::emit_series(const std::vector<Node>& series, const Source& source,
                                 const QString& capture)
{
    using K = Conversion::Kind;
    const std::vector<Node> nodes = flatten(series);
    Builder b = start(source);
    const size_t count = nodes.size();
    for (size_t i = 0; i < count; ++i) {
        const Node& node = nodes[i];
        const bool last = i + 1 == count;
        if (node.type == Node::Type::Leaf) {
            const Conversion& c = node.conversion;
            switch (c.kind) {
            case K::Skip:
            case K::Unsupported:
            case K::Comment:
                break;
            case K::Inline:
                for (const LadderElement& e : c.elements)
                    push(b, e);
                break;
            case K::Output:
                b.outputs.push_back(c.elements.front());
                if (!last) {
                    // A coil hands its power on: keep it for what follows.
                    const QString held = materialize(b);
                    b = start(Source{held, {}});
                }
                break;
            case K::Independent:
                for (const LadderElement& e : c.elements)
                    push(b, e);
                if (!last || !capture.isEmpty()) {
                    finalize(b);
                    b = start(Source{{}, c.condition});
                }
                break;
            case K::Circular: {
                if (last && capture.isEmpty()) {
                    for (const LadderElement& e : c.elements)
                        push(b, e);
                    finalize(b);
                    Builder wrap = start(Source{});
                    for (const LadderElement& e : c.after)
                        push(wrap, e);
                    finalize(wrap);
                    break;
                }
                const QString held = materialize(b);
                Builder counting = start(Source{held, {}});
                for (const LadderElement& e : c.elements)
                    push(counting, e);
                finalize(counting);
                Builder wrap = start(Source{});
                for (const LadderElement& e : c.after)
                    push(wrap, e);
                finalize(wrap);
                b = start(Source{held, {}});
                break;
            }
            }
            continue;
        }

        // PARALLEL
        const auto branches = branches_of(node);
        if (branches.empty())
            continue;
        const bool outputs_only = std::all_of(branches.begin(), branches.end(), [](const auto& br) {
            return !br.empty() && leaves_only(br, {K::Output, K::Skip});
        });
        if (outputs_only && last) {
            for (const auto& br : branches)
                for (const Node* n : br)
                    if (n->conversion.kind == K::Output)
                        b.outputs.push_back(n->conversion.elements.front());
            continue;
        }
        const bool simple = std::all_of(branches.begin(), branches.end(), [](const auto& br) {
            return leaves_only(br, {K::Inline, K::Skip, K::Unsupported, K::Comment});
        });
        if (simple) {
            std::vector<std::vector<LadderElement>> legs;
            for (const auto& br : branches) {
                std::vector<LadderElement> leg;
                for (const Node* n : br)
                    if (n->conversion.kind == K::Inline)
                        leg.insert(leg.end(), n->conversion.elements.begin(),
                                   n->conversion.elements.end());
                legs.push_back(leg);
            }
            // The main leg is the first one with elements; an empty leg is a short circuit.
            const auto main = std::find_if(legs.begin(), legs.end(),
                                           [](const auto& leg) { return !leg.empty(); });
            if (main == legs.end())
                continue;
            std::rotate(legs.begin(), main, main + 1);
            for (auto& leg : legs)
                if (leg.empty())
                    leg.push_back(element(QStringLiteral("CONTACT"), QStringLiteral("true")));
            if (legs.size() == 1) {
                for (const LadderElement& e : legs[0])
                    push(b, e);
            } else {
                MainItem item;
                item.group = true;
                item.legs = legs;
                b.items.push_back(item);
            }
            continue;
        }
        auto as_nodes = [](const std::vector<const Node*>& br) {
            std::vector<Node> out;
            for (const Node* n : br)
                out.push_back(*n);
            return out;
        };
        auto inline_leg = [](const std::vector<const Node*>& br) {
            return leaves_only(br, {K::Inline, K::Skip, K::Unsupported, K::Comment});
        };
        if (last && capture.isEmpty()) {
            // The rung ends in this structure. Output legs ahead of every other leg share the
            // network that holds the power; each other leg becomes a network of its own.
            size_t first = 0;
            for (; first < branches.size(); ++first) {
                const auto& br = branches[first];
                if (br.empty() || !leaves_only(br, {K::Output, K::Skip}))
                    break;
                for (const Node* n : br)
                    if (n->conversion.kind == K::Output)
                        b.outputs.push_back(n->conversion.elements.front());
            }
            const QString held = materialize(b);
            for (size_t j = first; j < branches.size(); ++j)
                emit_series(as_nodes(branches[j]), Source{held, {}}, {});
            return;
        }
        // Legs are evaluated in their order: a leg that needs networks of its own leaves its
        // result in a tag; the in-line legs after the last such leg stay legs of the group.
        const QString held = materialize(b);
        size_t split_until = 0;
        for (size_t j = 0; j < branches.size(); ++j)
            if (!inline_leg(branches[j]))
                split_until = j + 1;
        std::vector<std::vector<LadderElement>> legs;
        for (size_t j = 0; j < branches.size(); ++j) {
            std::vector<LadderElement> leg;
            if (j < split_until) {
                const QString result = new_internal_tag();
                emit_series(as_nodes(branches[j]), Source{held, {}}, result);
                leg.push_back(element(QStringLiteral("CONTACT"), result));
            } else {
                for (const Node* n : branches[j])
                    if (n->conversion.kind == K::Inline)
                        leg.insert(leg.end(), n->conversion.elements.begin(),
                                   n->conversion.elements.end());
                if (leg.empty())
                    leg.push_back(element(QStringLiteral("CONTACT"), QStringLiteral("true")));
            }
            legs.push_back(leg);
        }
        b = start(Source{held, {}});
        if (legs.size() == 1) {
            for (const LadderElement& e : legs[0])
                push(b, e);
        } else {
            MainItem item;
            item.group = true;
            item.legs = legs;
            b.items.push_back(item);
        }
    }
    if (!capture.isEmpty())
        b.outputs.push_back(element(QStringLiteral("COIL"), capture));
    finalize(b);
}

void FullConversion::convert_rung(int number, const std::vector<Node>& body)
{
    emit_series(body, Source{}, {});

    QString comment = QStringLiteral("Importado desde LDmicro");
    if (!comments_.isEmpty())
        comment = comments_.join(QLatin1Char('\n'));
    if (!review_.isEmpty())
        comment = QStringLiteral("REQUIERE REVISIÓN: ") + review_.join(QStringLiteral("; "));
    if (networks_.empty())
        networks_.push_back(LadderRung{});
    const int parts = static_cast<int>(networks_.size());
    for (int k = 0; k < parts; ++k) {
        LadderRung& rung = networks_[static_cast<size_t>(k)];
        rung.name = QStringLiteral("Network %1").arg(result_.project.ladder.size() + 1);
        rung.comment = parts == 1 ? comment
                                  : QStringLiteral("%1 (rung %2, parte %3/%4)")
                                        .arg(comment)
                                        .arg(number)
                                        .arg(k + 1)
                                        .arg(parts);
        result_.project.ladder.push_back(rung);
    }
}

LdmicroImport FullConversion::run()
{
    Project& project = result_.project;
    project.name = project_name_from(file_name_);
    // A new project: IEC timers, as LDmicro's own stop counting at their delay.
    project.iec_timers = true;
    project.variables.clear();
    project.ladder.clear();
    STBlock st;
    st.name = QStringLiteral("FC_ST_1");
    st.code = QStringLiteral("// Bloque ST agregado por KIVO PLC Arduino Studio\n");
    project.st_blocks = {st};

    read_header();
    collect_symbols();
    read_io_list();

    const qsizetype count = lines_.size();
    int number = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (lines_.at(i) != QLatin1String("RUNG"))
            continue;
        rung_ = ++number;
        internal_ = 0;
        instance_counts_.clear();
        networks_.clear();
        review_.clear();
        comments_.clear();

        // The body as a tree: PARALLEL and SERIES open a node, END closes the innermost one or,
        // at the top, the rung.
        std::vector<Node> root;
        std::vector<Node*> stack;
        qsizetype j = i + 1;
        for (; j < count; ++j) {
            const QString line = lines_.at(j).trimmed();
            std::vector<Node>& into = stack.empty() ? root : stack.back()->children;
            if (line == QLatin1String("END")) {
                if (stack.empty())
                    break;
                stack.pop_back();
                continue;
            }
            if (line == QLatin1String("PARALLEL") || line == QLatin1String("SERIES")) {
                Node n;
                n.type =
                    line == QLatin1String("PARALLEL") ? Node::Type::Parallel : Node::Type::Series;
                into.push_back(n);
                stack.push_back(&into.back());
                continue;
            }
            if (line.isEmpty())
                continue;
            const QStringList words =
                line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            Node n;
            n.conversion = convert(words, line);
            ++result_.instructions;
            if (n.conversion.kind == Conversion::Kind::Unsupported) {
                result_.notes.append(
                    QStringLiteral("Network %1: instrucción LDmicro sin equivalente, revisar: %2")
                        .arg(QString::number(project.ladder.size() + 1), line));
                review_.append(line);
            } else {
                ++result_.converted;
                if (n.conversion.kind == Conversion::Kind::Comment)
                    comments_.append(n.conversion.text);
            }
            into.push_back(std::move(n));
        }
        convert_rung(number, root);
        i = j;
    }

    if (project.ladder.empty()) {
        result_.notes.append(QStringLiteral("No se encontraron rungs LDmicro reconocibles."));
        LadderRung empty;
        empty.name = QStringLiteral("Network 1");
        project.ladder.push_back(empty);
    }
    result_.notes.append(QStringLiteral("Conversión completa: %1 de %2 instrucciones LDmicro "
                                        "convertidas.")
                             .arg(result_.converted)
                             .arg(result_.instructions));
    return result_;
}

} // namespace

LdmicroImport import_ldmicro_full_text(const QByteArray& latin1, const QString& file_name)
{
    return refuse_code_text(FullConversion(latin1, file_name).run());
}

} // namespace kivo
