#include "core/importers/ldmicro_importer.h"

#include "core/importers/import_file.h"
#include "core/importers/ldmicro_common.h"
#include "core/model/operand_grammar.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace kivo {

namespace ldmicro_detail {

QStringList split_lines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString area_of(const QString& name)
{
    if (name.startsWith(QLatin1Char('X')))
        return QStringLiteral("I");
    if (name.startsWith(QLatin1Char('Y')))
        return QStringLiteral("Q");
    return QStringLiteral("M");
}

QString project_name_from(const QString& file_name)
{
    const QString stem = QFileInfo(file_name).completeBaseName();
    QString out;
    bool in_run = false;
    for (const QChar c : stem) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                          (u >= u'0' && u <= u'9') || u == u'_';
        if (keep) {
            out.append(c);
            in_run = false;
        } else if (!in_run) {
            out.append(QLatin1Char('_'));
            in_run = true;
        }
    }
    return out.isEmpty() ? QStringLiteral("LDmicro_Import") : out;
}

LdmicroImport refuse_code_text(LdmicroImport result)
{
    const QStringList issues = OperandGrammar::code_issues(result.project);
    if (!issues.isEmpty())
        throw LdmicroImportError(
            QStringLiteral("El programa LDmicro lleva nombres u operandos que no son nombres ni "
                           "literales; no se importa:\n%1")
                .arg(issues.mid(0, 10).join(QLatin1Char('\n'))));
    return result;
}

} // namespace ldmicro_detail

using namespace ldmicro_detail;

namespace {

const QRegularExpression& io_entry_pattern()
{
    static const QRegularExpression re(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\s+at\\s+(.+)$"));
    return re;
}
const QRegularExpression& contact_pattern()
{
    static const QRegularExpression re(QStringLiteral("^CONTACTS\\s+(\\S+)\\s+([01])$"));
    return re;
}
const QRegularExpression& coil_pattern()
{
    static const QRegularExpression re(
        QStringLiteral("^COIL\\s+(\\S+)\\s+([01])\\s+([01])\\s+([01])$"));
    return re;
}
const QRegularExpression& ton_pattern()
{
    static const QRegularExpression re(QStringLiteral("^TON\\s+(\\S+)\\s+([0-9]+)$"));
    return re;
}

} // namespace

QString ldmicro_delay_to_ms(const QString& microseconds)
{
    QString digits = microseconds.trimmed();
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits.at(zeros) == QLatin1Char('0'))
        ++zeros;
    digits = digits.mid(zeros);
    while (digits.size() < 4)
        digits.prepend(QLatin1Char('0'));
    QString quotient = digits.left(digits.size() - 3);
    const int remainder = digits.right(3).toInt();
    const int last = quotient.back().unicode() - u'0';
    if (remainder > 500 || (remainder == 500 && last % 2 == 1)) {
        // Decimal increment of the quotient.
        qsizetype i = quotient.size() - 1;
        while (i >= 0 && quotient.at(i) == QLatin1Char('9')) {
            quotient[i] = QLatin1Char('0');
            --i;
        }
        if (i < 0)
            quotient.prepend(QLatin1Char('1'));
        else
            quotient[i] = QChar(quotient.at(i).unicode() + 1);
    }
    zeros = 0;
    while (zeros < quotient.size() - 1 && quotient.at(zeros) == QLatin1Char('0'))
        ++zeros;
    quotient = quotient.mid(zeros);
    return quotient == QLatin1String("0") ? QStringLiteral("1") : quotient;
}

LdmicroImport import_ldmicro(const QString& path)
{
    QString error;
    const std::optional<QByteArray> bytes = read_import_file(
        path, LDMICRO_MAX_FILE_BYTES, QStringLiteral("un programa LDmicro"), error);
    if (!bytes)
        throw LdmicroImportError(error);
    return import_ldmicro_text(*bytes, QFileInfo(path).fileName());
}

LdmicroImport import_ldmicro(const QString& path, bool full)
{
    if (!full)
        return import_ldmicro(path);
    QString error;
    const std::optional<QByteArray> bytes = read_import_file(
        path, LDMICRO_MAX_FILE_BYTES, QStringLiteral("un programa LDmicro"), error);
    if (!bytes)
        throw LdmicroImportError(error);
    return import_ldmicro_full_text(*bytes, QFileInfo(path).fileName());
}

LdmicroImport import_ldmicro_text(const QByteArray& latin1, const QString& file_name)
{
    LdmicroImport result;
    Project& project = result.project;
    QStringList& notes = result.notes;
    project.name = project_name_from(file_name);
    // A new project: IEC timers, as LDmicro's own stop counting at their delay.
    project.iec_timers = true;
    project.variables.clear();
    project.ladder.clear();
    STBlock st;
    st.name = QStringLiteral("FC_ST_1");
    st.code = QStringLiteral("// Bloque ST agregado por KIVO PLC Arduino Studio\n");
    st.comment.clear();
    st.block_type = QStringLiteral("FC");
    st.enabled = true;
    project.st_blocks = {st};

    const QStringList lines = split_lines(QString::fromLatin1(latin1));
    QSet<QString> seen;

    // The I/O list: every entry becomes a tag.
    bool in_list = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (!in_list) {
            if (line == QLatin1String("IO LIST"))
                in_list = true;
            continue;
        }
        if (line == QLatin1String("END")) {
            in_list = false;
            continue;
        }
        const QRegularExpressionMatch m = io_entry_pattern().match(line);
        if (!m.hasMatch())
            continue;
        Variable tag;
        tag.name = m.captured(1);
        tag.data_type = QStringLiteral("BOOL");
        tag.area = area_of(tag.name);
        tag.pin.clear();
        tag.initial = QStringLiteral("FALSE");
        tag.comment =
            QStringLiteral("Importado LDmicro; pin histórico %1. Remapear.").arg(m.captured(2));
        tag.hmi_access =
            tag.area == QLatin1String("I") ? QStringLiteral("RO") : QStringLiteral("RW");
        seen.insert(tag.name);
        project.variables.push_back(tag);
    }

    auto add_tag = [&](const QString& name, const QString& area) {
        if (seen.contains(name))
            return;
        Variable tag;
        tag.name = name;
        tag.data_type = QStringLiteral("BOOL");
        tag.area = area;
        tag.hmi_access = area == QLatin1String("I") ? QStringLiteral("RO") : QStringLiteral("RW");
        seen.insert(name);
        project.variables.push_back(tag);
    };

    // The rungs.
    int rung_number = 0;
    const qsizetype count = lines.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (lines.at(i) != QLatin1String("RUNG"))
            continue;
        ++rung_number;
        qsizetype end = i + 1;
        while (end < count && lines.at(end) != QLatin1String("END"))
            ++end;
        const qsizetype body_start = i + 1;
        i = end; // the walk goes on after the END line

        LadderRung rung;
        rung.name = QStringLiteral("Network %1").arg(rung_number);
        rung.comment = QStringLiteral("Importado desde LDmicro");
        bool nested = false;
        for (qsizetype b = body_start; b < end && !nested; ++b) {
            const QString line = lines.at(b).trimmed();
            nested = line == QLatin1String("PARALLEL") || line == QLatin1String("SERIES");
        }
        if (nested) {
            rung.comment =
                QStringLiteral("REQUIERE REVISIÓN: estructura paralela/serie anidada LDmicro");
            notes.append(QStringLiteral("Network %1: contiene PARALLEL/SERIES; no se convirtió "
                                        "automáticamente.")
                             .arg(rung_number));
            project.ladder.push_back(rung);
            continue;
        }
        for (qsizetype b = body_start; b < end; ++b) {
            const QString line = lines.at(b).trimmed();
            if (line.isEmpty() || line == QLatin1String("SHORT") || line == QLatin1String("OPEN"))
                continue;
            if (const auto m = contact_pattern().match(line); m.hasMatch()) {
                LadderElement e;
                e.kind = QStringLiteral("CONTACT");
                e.symbol = m.captured(1);
                e.negated = m.captured(2) == QLatin1String("1");
                rung.elements.push_back(e);
                add_tag(e.symbol, area_of(e.symbol));
            } else if (const auto c = coil_pattern().match(line); c.hasMatch()) {
                LadderElement e;
                const bool set_only = c.captured(3) == QLatin1String("1");
                const bool reset_only = c.captured(4) == QLatin1String("1");
                e.kind = set_only     ? QStringLiteral("SET")
                         : reset_only ? QStringLiteral("RESET")
                                      : QStringLiteral("COIL");
                e.symbol = c.captured(1);
                e.negated = c.captured(2) == QLatin1String("1");
                rung.elements.push_back(e);
                add_tag(e.symbol, e.symbol.startsWith(QLatin1Char('Y')) ? QStringLiteral("Q")
                                                                        : QStringLiteral("M"));
            } else if (const auto t = ton_pattern().match(line); t.hasMatch()) {
                LadderElement e;
                e.kind = QStringLiteral("TON");
                e.symbol = t.captured(1);
                e.parameter = ldmicro_delay_to_ms(t.captured(2));
                rung.elements.push_back(e);
            } else {
                notes.append(QStringLiteral("Network %1: instrucción no soportada todavía: %2")
                                 .arg(QString::number(rung_number), line));
            }
        }
        project.ladder.push_back(rung);
    }

    if (project.ladder.empty()) {
        notes.append(QStringLiteral("No se encontraron rungs LDmicro reconocibles."));
        LadderRung empty;
        empty.name = QStringLiteral("Network 1");
        empty.comment.clear();
        project.ladder.push_back(empty);
    }
    return refuse_code_text(std::move(result));
}

} // namespace kivo
