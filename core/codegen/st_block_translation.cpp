// Structured Text blocks in the sketch: what a block sees of its project (tags, function-block
// instances, callable functions) and the body it gets.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/generated_text.h"
#include "core/model/instruction_set.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kivo {

namespace {

// The user's C++ declares (or calls, or defines as a macro) a function of that name.
bool declares_call(const QString& cpp, const QString& name)
{
    return cpp.contains(QRegularExpression(
        QStringLiteral("(?<![\\w.])%1\\s*\\(").arg(QRegularExpression::escape(name))));
}

} // namespace

StSymbols ArduinoCodeGenerator::_st_symbols() const
{
    if (st_symbols_)
        return *st_symbols_;
    StSymbols& symbols = st_symbols_.emplace();
    for (const Variable& v : p->variables)
        symbols.tags.insert(v.name, v.data_type);
    // The same instance names the Ladder translation declares, with their IEC kind.
    const auto collect = [&](const std::vector<LadderRung>& rungs, int base) {
        for (size_t r = 0; r < rungs.size(); ++r)
            for (const LadderElement& e : rungs[r].elements) {
                const QString kind = e.kind.toUpper();
                if (kind == QLatin1String("TON") || kind == QLatin1String("TOF") ||
                    kind == QLatin1String("TP") || InstructionSet::is_counter_kind(kind) ||
                    InstructionSet::is_edge_kind(kind))
                    symbols.instances.insert(_instance_name(e, base + static_cast<int>(r) + 1),
                                             kind);
            }
    };
    collect(p->ladder, 0);
    for (size_t s = 0; s < p->subroutines.size(); ++s)
        collect(p->subroutines[s].rungs, 1000 + 100 * static_cast<int>(s));
    for (const STBlock& b : p->st_blocks)
        if (b.enabled)
            for (const auto& [name, kind] : st_declared_instances(b.code))
                if (!symbols.instances.contains(name)) // a Ladder instance keeps its kind
                    symbols.instances.insert(name, kind);
    return symbols;
}

StCallContext ArduinoCodeGenerator::_st_call_context() const
{
    // Functions a block may call: those of the sketch's own blocks and of the user's C++.
    StCallContext context;
    // Only enabled blocks are generated; a call of another fails in the compiler.
    for (const STBlock& b : p->st_blocks)
        if (b.enabled)
            context.own.insert(codegen::word_name(b.name));
    for (const LadderSubroutine& s : p->subroutines)
        if (s.enabled)
            context.own.insert(codegen::word_name(s.name));
    context.user_cpp = p->cpp_globals + QLatin1Char('\n') + p->arduino_source;
    // With a library included its functions are unknown here; the compiler judges calls.
    context.check_calls = std::none_of(p->libraries.begin(), p->libraries.end(),
                                       [](const QString& l) { return !l.trimmed().isEmpty(); });
    return context;
}

QString ArduinoCodeGenerator::_st_body(const STBlock& block,
                                       std::vector<StDiagnostic>& diagnostics) const
{
    const StCallContext context = _st_call_context();
    const StructuredTextCompiler::CallCheck known = [&](const QString& name) {
        return !context.check_calls || context.own.contains(name) ||
               StructuredTextCompiler::is_arduino_function(name) ||
               declares_call(context.user_cpp, name);
    };
    return StructuredTextCompiler::translate(block.code, block.name, diagnostics, _st_symbols(),
                                             known);
}

} // namespace kivo
