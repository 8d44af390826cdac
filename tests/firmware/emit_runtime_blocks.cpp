// Writes the generator's runtime structures for every kind into a header the host tests
// compile, so the tests exercise the exact text that goes into a sketch. With a second
// argument it also writes the registration of a small project with the bridge, in the AVR
// form (one constant table) and in the form of other boards (add() calls), each as the body
// of a function, with the project's declarations.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/hmi_exposure.h"
#include "core/codegen/runtime_blocks.h"

#include <QFile>

#include <cstdio>

namespace {

kivo::Variable tag(const char* name, const char* type, const char* area, const char* pin,
                   const char* access, const char* alias_of = "")
{
    kivo::Variable v;
    v.name = QString::fromLatin1(name);
    v.data_type = QString::fromLatin1(type);
    v.area = QString::fromLatin1(area);
    v.pin = QString::fromLatin1(pin);
    v.hmi_access = QString::fromLatin1(access);
    v.alias_of = QString::fromLatin1(alias_of);
    return v;
}

int write_registration(const QString& path, const kivo::RuntimeInstances& instances)
{
    kivo::Project p;
    p.variables = {tag("X", "BOOL", "I", "2", "RO"), tag("Y", "BOOL", "Q", "13", "RW"),
                   tag("N", "INT", "M", "", "RW"),   tag("R", "REAL", "M", "", "NONE"),
                   tag("D", "DINT", "M", "", "RO"),  tag("A", "INT", "M", "", "RW", "N")};
    kivo::ArduinoCodeGenerator generator(p);
    QString text = QStringLiteral("#pragma once\n#include \"KIVO_HMI_Arduino.h\"\n"
                                  "#include \"kivo_runtime_blocks.h\"\n"
                                  "extern TestStream Serial;\n");
    text += generator._var_declarations() + QLatin1Char('\n');
    text += kivo::runtime_classes(instances).declarations + QLatin1Char('\n');
    text += generator._io_shadow_declarations() + QLatin1Char('\n');
    const struct
    {
        const char* function;
        const char* fqbn;
    } forms[] = {{"kivo_register_avr_form", "arduino:avr:uno"},
                 {"kivo_register_other_form", "esp32:esp32:esp32"}};
    for (const auto& form : forms) {
        p.fqbn = QString::fromLatin1(form.fqbn);
        text += QStringLiteral("inline void %1() {\n%2\n}\n")
                    .arg(QString::fromLatin1(form.function), kivo::hmi_setup(p, instances, false));
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    out.write(text.toUtf8());
    return out.error() == QFileDevice::NoError ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT [REGISTRATION_OUTPUT]\n", argv[0]);
        return 2;
    }
    kivo::RuntimeInstances instances;
    instances.on_delay << QStringLiteral("ton");
    instances.off_delay << QStringLiteral("tof");
    instances.pulse << QStringLiteral("tp");
    instances.counters << QStringLiteral("counter");
    instances.edges << QStringLiteral("edge");
    // The retentive timer is in the header, not in the registration the bridge tests read.
    kivo::RuntimeInstances with_rto = instances;
    with_rto.retentive_on_delay << QStringLiteral("rto");
    const kivo::RuntimeClasses classes = kivo::runtime_classes(with_rto);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    out.write("#pragma once\n#include <Arduino.h>\n");
    out.write(classes.definitions.toUtf8());
    // The IEC timers of projects with iec_timers, beside the earlier ones.
    out.write("\nnamespace iec {\n");
    out.write(kivo::runtime_classes(instances, true).definitions.toUtf8());
    out.write("\n} // namespace iec\n");
    if (out.error() != QFileDevice::NoError)
        return 1;
    return argc == 3 ? write_registration(QString::fromLocal8Bit(argv[2]), instances) : 0;
}
