// Sketch text folded into a project, twice: the second adaptation replaces the first, so the
// project comes out the same.

#include "core/importers/arduino_sketch_adapter.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString source = fuzz::text(data, size);
    Project once = Project::blank();
    ArduinoSketchAdapter::adapt(once, source);
    Project twice = once;
    ArduinoSketchAdapter::adapt(twice, source);
    if (!(twice == once))
        std::abort();
    return 0;
}
