// LDmicro program text through both conversions, then the sketch generator over what they
// made: an imported project must be one the rest of the product can take.

#include "core/codegen/arduino_code_generator.h"
#include "core/importers/ldmicro_importer.h"
#include "core/model/json.h"
#include "fuzz_input.h"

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
        ArduinoCodeGenerator(imported.project).generate();
    } catch (const CodegenError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray latin1 = fuzz::bytes(data, size);
    check(import_ldmicro_text(latin1, QStringLiteral("fuzz.ld")));
    check(import_ldmicro_full_text(latin1, QStringLiteral("fuzz.ld")));
    return 0;
}
