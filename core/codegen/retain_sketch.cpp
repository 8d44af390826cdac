/*
 * Writes the parts of the sketch that keep retentive values over a power cut: an address table,
 * its sizing defines, the set-up calls and globals that replace a Structured Text block's local
 * statics. The table and its defines come from one retain::layout_of() result, so order, sizes and
 * hash agree. retain_st_body() and retain_table() pass nothing to each other; they meet because
 * both get their names from retain_st_global(). The table takes the address of those globals, so
 * their definitions must stand before it.
 */
#include "core/codegen/retain_sketch.h"

#include "core/codegen/generated_text.h"
#include "core/codegen/st_parser.h"
#include "core/model/instruction_set.h"
#include "core/retain/retain_layout.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

// The firmware headers are a resource of the static core library; the initialiser must be
// referenced from outside any namespace so that the linker keeps it.
static void init_retain_firmware_resource()
{
    Q_INIT_RESOURCE(kivo_firmware);
}

namespace kivo {

namespace {

// Types the sketch keeps in a wider signed variable than the record does (SINT in an int32_t):
// loading sign-extends them.
bool is_signed_type(const QString& type)
{
    // The list holds the types that must not be sign-extended, REAL and LREAL among them because
    // their bytes are no integer. A type missing here counts as signed.
    static const QStringList unsigned_types = {QStringLiteral("BOOL"),  QStringLiteral("BYTE"),
                                               QStringLiteral("WORD"),  QStringLiteral("DWORD"),
                                               QStringLiteral("USINT"), QStringLiteral("UINT"),
                                               QStringLiteral("UDINT"), QStringLiteral("TIME"),
                                               QStringLiteral("REAL"),  QStringLiteral("LREAL")};
    return !unsigned_types.contains(type);
}

QString variable_of(const retain::RetainItem& item)
{
    // An StVariable item is named block.variable and is split at its first dot, so Mix.total gives
    // the global for block Mix and variable total.
    if (item.source != retain::ItemSource::StVariable)
        return item.name; // a tag, or an instance's member such as C_1.CV
    const qsizetype dot = item.name.indexOf(QLatin1Char('.'));
    return retain_st_global(item.name.left(dot), item.name.mid(dot + 1));
}

} // namespace

bool retain_in_sketch(const Project& p)
{
    const retain::RetainLayout layout = retain::layout_of(p);
    // Without EEPROM, or with fewer than MIN_SLOTS records fitting in it, the sketch goes without
    // the store even if values are marked retentive.
    return !layout.empty() && layout.eeprom_size > 0 && layout.slots >= retain::MIN_SLOTS;
}

QString retain_st_global(const QString& block, const QString& variable)
{
    return QStringLiteral("KIVO_RETAIN_%1_%2").arg(codegen::word_name(block), variable);
}

QString retain_st_body(const STBlock& block, const QString& body,
                       QStringList& globals)
{
    if (!block.enabled)
        return body;
    QString out = body;
    for (const auto& [name, kind] : st_retained_declarations(block.code)) {
        if (InstructionSet::is_instance_kind(kind))
            continue; // counters are global objects already
        // The translation declares a block variable as "static TYPE name = INITIAL;".
        const QRegularExpression line(QStringLiteral("^(\\s*)static (\\S+) %1 = (.*);$")
                                          .arg(QRegularExpression::escape(name)),
                                      QRegularExpression::MultilineOption);
        // The search runs on the text as rewritten so far, because the match's offsets are used to
        // replace in that same string.
        const QRegularExpressionMatch m = line.match(out);
        if (!m.hasMatch())
            continue;
        const QString global = retain_st_global(block.name, name);
        // With total in block Mix, "static int32_t total = 5;" yields the global "int32_t
        // KIVO_RETAIN_Mix_total = 5;" and leaves "int32_t& total = KIVO_RETAIN_Mix_total;" in the
        // body. The reference keeps the old name, so the block's other statements stay unchanged,
        // and the initial value is applied once, not at each call.
        globals << QStringLiteral("%1 %2 = %3;").arg(m.captured(2), global, m.captured(3));
        out.replace(
            m.capturedStart(), m.capturedLength(),
            QStringLiteral("%1%2& %3 = %4;").arg(m.captured(1), m.captured(2), name, global));
    }
    return out;
}

QString retain_table(const Project& p)
{
    const retain::RetainLayout layout = retain::layout_of(p);
    QStringList lines;
    lines << QStringLiteral("// Retentive values in record order: variable, bytes kept, bytes "
                            "in RAM, sign-extended.");
    lines << QStringLiteral("#define KIVO_RETAIN_ITEMS %1").arg(layout.items.size());
    lines << QStringLiteral("#define KIVO_RETAIN_DATA_SIZE %1").arg(layout.data_size);
    lines << QStringLiteral("#define KIVO_RETAIN_RECORD_SIZE %1").arg(layout.record_size);
    // Padded to eight hex digits: 0x1A2B is written as 0x00001A2BUL.
    lines << QStringLiteral("#define KIVO_RETAIN_HASH 0x%1UL")
                 .arg(layout.hash, 8, 16, QLatin1Char('0'));
    lines << QStringLiteral("#define KIVO_RETAIN_SLOTS %1").arg(layout.slots);
    // The LL factor makes the product 64-bit before it is printed; 60 s becomes 60000UL.
    lines << QStringLiteral("#define KIVO_RETAIN_INTERVAL_MS %1UL").arg(layout.interval_s * 1000LL);
    lines << QStringLiteral("const KivoRetainItem KIVO_RETAIN_TABLE[%1] PROGMEM = {")
                 .arg(layout.items.size());
    for (const retain::RetainItem& item : layout.items) {
        const QString v = variable_of(item);
        // The RAM size is left to the board's compiler through sizeof, as it can differ from the
        // bytes kept: a SINT held in an int32_t has 1 byte kept, 4 in RAM and flag 1.
        lines << codegen::guard_comment_line(
            QStringLiteral("    {(void*)&%1, %2, sizeof(%1), %3}, // %4 %5")
                .arg(v)
                .arg(item.size)
                .arg(is_signed_type(item.data_type) ? 1 : 0)
                .arg(codegen::comment_text(item.name), item.data_type));
    }
    lines << QStringLiteral("};");
    lines << QStringLiteral("uint8_t KIVO_RETAIN_BUFFER[KIVO_RETAIN_RECORD_SIZE];");
    return lines.join(QLatin1Char('\n'));
}

QString retain_setup_line(const Project&)
{
    return QStringLiteral(
        "    // Retentive values from the newest good EEPROM record, before the first scan.\n"
        "    KIVO_Retain.begin(KIVO_RETAIN_TABLE, KIVO_RETAIN_ITEMS, KIVO_RETAIN_DATA_SIZE, "
        "KIVO_RETAIN_HASH, KIVO_RETAIN_SLOTS, KIVO_RETAIN_INTERVAL_MS, KIVO_RETAIN_BUFFER);");
}

QString retain_link_lines()
{
    return QStringLiteral(
        "    // The link says once that the retentive values started from the initial ones; a\n"
        "    // restart asked over it saves them first (warm) or clears them (cold).\n"
        "    if (KIVO_Retain.takeReset())\n"
        "        KIVO_HMI.noteOnce(KIVO_Retain.resetNote());\n"
        "    KIVO_HMI.onRestart([](bool cold) { KIVO_Retain.beforeRestart(cold); });");
}

QString retain_header_text()
{
    // The static's initialiser registers the resource once, on the first call and before the file
    // is opened.
    static const bool registered = (init_retain_firmware_resource(), true);
    (void)registered;
    QFile file(QStringLiteral(":/kivo/firmware/KIVO_Retain.h"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the retentive memory header resource is missing");
    return QString::fromUtf8(file.readAll());
}

} // namespace kivo
