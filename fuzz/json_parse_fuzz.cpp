// Feeds arbitrary bytes to the JSON reader and the project loader. Beyond not crashing:
// whatever parses must write and read back to the same text, and whatever loads as a
// project must survive a save/load cycle unchanged, and read the same through the loader.

#include "core/model/json.h"
#include "core/model/project.h"

#include <cstdint>
#include <cstdlib>

using namespace kivo;

namespace {

// The file reader takes the parsed text without the value tree: it must give what from_dict
// gives, or fail with the same message, and write what the value tree writes.
void check_file_reader(const QByteArray& input, const Project* expected, const QString& error)
{
    try {
        const Project direct = Project::from_file_bytes(input);
        if (!expected)
            std::abort();
        const QByteArray file = direct.to_file_bytes();
        if (file != write_json_pretty(expected->to_dict()) ||
            file != write_json_pretty(direct.to_dict()))
            std::abort();
    } catch (const ProjectFileError& e) {
        if (expected || e.message() != error)
            std::abort();
    }
}

// Each record's canonical text, written straight from the record, is what the canonical
// writer makes of its entry in the value tree.
template <class Record>
void check_record_texts(const std::vector<Record>& records, const JsonValue& dict, const char* key)
{
    const JsonArray& entries = dict.as_object().value(QString::fromLatin1(key)).as_array();
    for (size_t i = 0; i < records.size(); ++i)
        if (canonical_json(records[i]) != write_json_compact(entries[i], true))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    JsonValue value;
    try {
        value = parse_json(input);
    } catch (const JsonParseError& e) {
        check_file_reader(input, nullptr, e.message());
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
    } catch (const ProjectFileError& e) {
        check_file_reader(input, nullptr, e.message());
        return 0;
    }
    check_file_reader(input, &project, {});
    const JsonValue dict = project.to_dict();
    check_record_texts(project.variables, dict, "variables");
    check_record_texts(project.ladder, dict, "ladder");
    check_record_texts(project.st_blocks, dict, "st_blocks");
    check_record_texts(project.subroutines, dict, "subroutines");
    const QByteArray file = write_json_pretty(dict);
    const Project again = Project::from_dict(parse_json(file));
    if (write_json_pretty(again.to_dict()) != file)
        std::abort();
    return 0;
}
