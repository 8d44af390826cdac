// The name part of the build check: every tag, block and library entry that would reach the
// compiler as something other than what the user wrote.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/generated_text.h"
#include "core/codegen/sketch_names.h"
#include "core/model/instruction_set.h"
#include "core/model/operand_grammar.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kivo {

namespace {

// A name as the message shows it: on one line, and not 10,000 characters long.
QString shown(const QString& text)
{
    const qsizetype LIMIT = 60;
    const QString line = codegen::comment_text(text);
    return line.size() > LIMIT ? line.left(LIMIT) + QStringLiteral("…") : line;
}

bool has_control(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x2028 ||
               c.unicode() == 0x2029;
    });
}

} // namespace

void ArduinoCodeGenerator::_name_issues(QStringList& errors) const
{
    // Every global name the user's project gives the sketch, with who gave it.
    QHash<QString, QString> owner;
    const auto claim = [&](const QString& ident, const QString& who) {
        const auto it = owner.constFind(ident);
        if (it != owner.constEnd() && *it != who)
            errors << QStringLiteral("%1: da el mismo nombre C++ «%2» que %3; cambia uno de los "
                                     "dos.")
                          .arg(who, shown(ident), *it);
        else
            owner.insert(ident, who);
    };

    QSet<QString> tag_names;
    for (const Variable& v : p->variables) {
        const QString who = QStringLiteral("Tag «%1»").arg(shown(v.name));
        if (const QString why = SketchNames::problem(v.name, p->fqbn); !why.isEmpty()) {
            errors << QStringLiteral("%1: %2.").arg(who, why);
            continue;
        }
        // Tags of one name are one tag (the later replaces the earlier).
        if (!tag_names.contains(v.name))
            claim(v.name, who);
        tag_names.insert(v.name);
        const std::pair<const char*, const QString*> code_fields[] = {{"Pin", &v.pin},
                                                                      {"Valor inicial", &v.initial},
                                                                      {"Alias de", &v.alias_of},
                                                                      {"Modo E/S", &v.io_mode}};
        for (const auto& [field, text] : code_fields)
            if (has_control(*text))
                errors << QStringLiteral("%1: el campo %2 lleva un salto de línea o un carácter "
                                         "de control; el sketch lo usa como código.")
                              .arg(who, QString::fromLatin1(field));
    }

    const auto check_block = [&](const QString& kind, const QString& name) {
        const QString who = QStringLiteral("%1 «%2»").arg(kind, shown(name));
        const QString ident = codegen::word_name(name);
        if (const QString why = SketchNames::problem(ident, p->fqbn); !why.isEmpty())
            errors << QStringLiteral("%1: la función C++ «%2» no sirve: %3.")
                          .arg(who, shown(ident), why);
        else
            claim(ident, who);
    };
    for (const STBlock& b : p->st_blocks)
        if (b.enabled)
            check_block(QStringLiteral("Bloque ST"), b.name);
    for (const LadderSubroutine& s : p->subroutines)
        if (s.enabled)
            check_block(QStringLiteral("Subrutina"), s.name);

    // A call of a block the sketch does not generate only fails in the compiler.
    QSet<QString> generated;
    for (const STBlock& b : p->st_blocks)
        if (b.enabled)
            generated.insert(codegen::word_name(b.name));
    for (const LadderSubroutine& s : p->subroutines)
        if (s.enabled)
            generated.insert(codegen::word_name(s.name));
    const auto check_calls = [&](const QString& routine, const std::vector<LadderRung>& rungs) {
        for (size_t r = 0; r < rungs.size(); ++r)
            for (size_t i = 0; i < rungs[r].elements.size(); ++i) {
                const LadderElement& e = rungs[r].elements[i];
                const QString kind = e.kind.toUpper();
                if (kind != QLatin1String("CALL_ST") && kind != QLatin1String("CALL_SUB"))
                    continue;
                const QString ident = codegen::word_name(e.symbol);
                if (!ident.isEmpty() && !generated.contains(ident))
                    errors << QStringLiteral("%1, Network %2, elemento %3 (%4): llama a «%5», "
                                             "que no es un bloque activo del proyecto.")
                                  .arg(shown(routine))
                                  .arg(r + 1)
                                  .arg(i + 1)
                                  .arg(kind, shown(e.symbol));
            }
    };
    check_calls(QStringLiteral("OB1"), p->ladder);
    for (const LadderSubroutine& s : p->subroutines)
        if (s.enabled)
            check_calls(s.name, s.rungs);

    // Operands, pins, initial values and every other text the sketch takes as code.
    errors << OperandGrammar::code_issues(*p, true);

    // The bridge sends the device name inside its "|"-separated reply lines and keeps it in the
    // board's RAM.
    const qsizetype MAX_DEVICE_NAME = 40;
    if (p->hmi.enabled) {
        const QString& device = p->hmi.device_name;
        const QString who = QStringLiteral("Nombre de dispositivo «%1»").arg(shown(device));
        if (has_control(device) || device.contains(QLatin1Char('|')))
            errors << QStringLiteral("%1: no puede llevar '|' ni saltos de línea; el enlace "
                                     "ONLINE lo envía en sus líneas.")
                          .arg(who);
        else if (device.size() > MAX_DEVICE_NAME)
            errors << QStringLiteral("%1: tiene %2 caracteres; el máximo es %3.")
                          .arg(who)
                          .arg(device.size())
                          .arg(MAX_DEVICE_NAME);
    }

    // A library entry becomes one #include line: a line break in it would start code of its
    // own, and a plain entry is a header name.
    static const QRegularExpression header(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    for (const QString& entry : p->libraries) {
        const QString lib = entry.trimmed();
        if (lib.isEmpty())
            continue;
        const QString who = QStringLiteral("Biblioteca «%1»").arg(shown(lib));
        if (has_control(lib))
            errors
                << QStringLiteral("%1: lleva un salto de línea o un carácter de control.").arg(who);
        else if (!lib.startsWith(QLatin1String("#include")) && !header.match(lib).hasMatch())
            errors << QStringLiteral("%1: no es un nombre de cabecera (letras, dígitos, '_', "
                                     "'.', '/', '+', '-').")
                          .arg(who);
    }
}

} // namespace kivo
