#include "core/toolchain/manager_answers.h"

#include <QRegularExpression>

namespace kivo {

QStringList library_names_from_search(const QString& output)
{
    QStringList names;
    const QString prefix = QStringLiteral("Name:");
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(prefix))
            continue;
        const QString name = line.mid(prefix.size()).trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

QStringList first_words_after_header(const QString& output)
{
    QStringList words;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (!line.isEmpty())
            words << line.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    }
    return words;
}

QStringList core_ids_from_search(const QString& output)
{
    static const QRegularExpression id(QStringLiteral(R"(^(\S+)\s)"));
    QStringList ids;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        // Trimmed, a line that is only an id has no blank after it and gives nothing.
        const QRegularExpressionMatch m = id.match(raw.trimmed());
        if (!m.hasMatch())
            continue;
        const QString word = m.captured(1);
        const qsizetype colon = word.indexOf(QLatin1Char(':'), 1);
        if (colon > 0 && colon < word.size() - 1)
            ids << word;
    }
    return ids;
}

QString last_chars(const QString& text, qsizetype count)
{
    return text.size() <= count ? text : text.right(count);
}

} // namespace kivo
