// Writes the sketch folders of the memory benchmark: the realistic and the large project of
// uno_bench_projects.h and the demonstration project, all for arduino:avr:uno.

#include "core/codegen/arduino_code_generator.h"
#include "core/model/project.h"
#include "uno_bench_projects.h"

#include <QString>

#include <cstdio>

using namespace kivo;

using kivo::bench::large_project;
using kivo::bench::realistic_project;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    try {
        for (const Project& p : {realistic_project(), large_project(), Project::demo()}) {
            ArduinoCodeGenerator generator(p);
            std::printf("%s\n", qPrintable(generator.export_sketch(folder)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
