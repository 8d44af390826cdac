// LDmicro program text through both conversions, then the sketch generator over what they
// made: an imported project must be one the rest of the product can take.

#include "core/codegen/arduino_code_generator.h"
#include "core/importers/ldmicro_importer.h"
#include "core/model/json.h"
#include "fuzz_input.h"
#include "sketch_check.h"

#include <cstdlib>

using namespace kivo;

namespace {

void check(const LdmicroImport& imported)
{
    // What the importer built survives the project file unchanged.
    const QByteArray file = write_json_pretty(imported.project.to_dict());
    if (write_json_pretty(Project::from_dict(parse_json(file)).to_dict()) != file)
        std::abort();
    try {
        Project project = imported.project;
        const QString sketch = ArduinoCodeGenerator(project).generate();
        fuzz::check_sketch(project, sketch);
    } catch (const CodegenError&) {
    }
}

// An import refuses a program whose operands would be code; anything else it takes.
template <class Import> void import_and_check(Import import)
{
    try {
        check(import());
    } catch (const LdmicroImportError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray latin1 = fuzz::bytes(data, size);
    import_and_check([&] { return import_ldmicro_text(latin1, QStringLiteral("fuzz.ld")); });
    import_and_check([&] { return import_ldmicro_full_text(latin1, QStringLiteral("fuzz.ld")); });
    return 0;
}
