// Structured Text through the translator's public entry points: the body, and the build
// check's diagnostics over the same text. No crash, no hang, no sanitizer report.

#include "core/codegen/structured_text_compiler.h"
#include "fuzz_input.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString code = fuzz::text(data, size);
    const QString body = StructuredTextCompiler::compile(code);
    const auto known = [](const QString& name) { return name.size() % 2 == 0; };
    StructuredTextCompiler::diagnostics(code, QStringLiteral("FC_Fuzz"), known);
    // The translation of a translation must not crash either (C++ fed back as ST).
    StructuredTextCompiler::compile(body.left(4096));
    return 0;
}
