// Feeds arbitrary bytes to the JSON reader and the project loader. Beyond not crashing:
// whatever parses must write and read back to the same text, and whatever loads as a
// project must survive a save/load cycle unchanged.

#include "core/model/json.h"
#include "core/model/project.h"

#include <cstdint>
#include <cstdlib>

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    JsonValue value;
    try {
        value = parse_json(input);
    } catch (const JsonParseError&) {
        return 0;
    }

    // Texts are compared, not values: NaN never equals itself.
    const QByteArray pretty = write_json_pretty(value);
    if (write_json_pretty(parse_json(pretty)) != pretty)
        std::abort();
    const QByteArray compact = write_json_compact(value, true);
    if (write_json_compact(parse_json(compact), true) != compact)
        std::abort();
    const QByteArray line = write_json_line(value);
    if (write_json_line(parse_json(line)) != line)
        std::abort();

    Project project;
    try {
        project = Project::from_dict(value);
    } catch (const ProjectFileError&) {
        return 0;
    }
    const QByteArray file = write_json_pretty(project.to_dict());
    const Project again = Project::from_dict(parse_json(file));
    if (write_json_pretty(again.to_dict()) != file)
        std::abort();
    return 0;
}
