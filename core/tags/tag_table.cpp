#include "core/tags/tag_table.h"

#include "core/model/json.h"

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
    } else if (area == QLatin1String("Q")) {
        v.name = QStringLiteral("DO_%1").arg(k);
        v.area = QStringLiteral("Q");
        v.pin = QStringLiteral("13");
        v.comment = QStringLiteral("Salida digital");
        v.hmi_access = QStringLiteral("RW");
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
