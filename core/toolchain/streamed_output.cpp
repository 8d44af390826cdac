#include "core/toolchain/streamed_output.h"

namespace kivo {

QString unstreamed_text(const QString& text, const QStringList& streamed)
{
    QStringList left;
    qsizetype next = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        // A text ending with a line break has an empty piece after it, not a line.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        const qsizetype at = streamed.indexOf(line, next);
        if (at >= 0)
            next = at + 1;
        else
            left << line;
    }
    return left.join(QLatin1Char('\n'));
}

} // namespace kivo
