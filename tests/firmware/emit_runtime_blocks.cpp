// Writes the generator's runtime structures for every kind into a header the host tests
// compile, so the tests exercise the exact text that goes into a sketch.

#include "core/codegen/runtime_blocks.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    kivo::RuntimeInstances instances;
    instances.on_delay << QStringLiteral("ton");
    instances.off_delay << QStringLiteral("tof");
    instances.pulse << QStringLiteral("tp");
    instances.counters << QStringLiteral("counter");
    instances.edges << QStringLiteral("edge");
    const kivo::RuntimeClasses classes = kivo::runtime_classes(instances);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    out.write("#pragma once\n#include <Arduino.h>\n");
    out.write(classes.definitions.toUtf8());
    out.write("\n");
    return out.error() == QFileDevice::NoError ? 0 : 1;
}
