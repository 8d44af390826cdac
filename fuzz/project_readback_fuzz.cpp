// Lines received during a project read-back, one per input line, through the read-back state
// machine; a delivered image is checked and rebuilt as a project. An image is only delivered
// when its CRC matches.

#include "core/online/project_readback.h"
#include "fuzz_input.h"

#include <QStringList>

#include <cstdlib>

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ProjectReadback readback;
    readback.start();
    readback.next();
    const QStringList lines = QString::fromLatin1(fuzz::bytes(data, size)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char('|'));
        const QString word = f.value(1);
        if (word == QLatin1String("PROJINFO"))
            readback.handle_info(f);
        else if (word == QLatin1String("PROJDATA"))
            readback.handle_data(f);
        else if (word == QLatin1String("ERR"))
            readback.handle_error(f.mid(3).join(QLatin1Char('|')));
        const ProjectReadback::Step step = readback.next();
        if (step.kind == ProjectReadback::Step::Kind::Delivered) {
            Project project;
            QString error;
            ProjectReadback::build_project(step.data, &project, &error);
        }
        if (step.kind == ProjectReadback::Step::Kind::Failed ||
            step.kind == ProjectReadback::Step::Kind::Delivered)
            readback.start();
    }
    return 0;
}
