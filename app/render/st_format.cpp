/*
 * Gives each kind of span one fixed text format and turns the spans found in a line into ranges
 * that a text layout can apply. The line function takes its formats from the kind function, so
 * both share one palette.
 */
#include "app/render/st_format.h"

#include <QColor>
#include <QFont>

#include <algorithm>

namespace kivo {

QTextCharFormat st_span_format(StSpanKind kind)
{
    QTextCharFormat f;
    switch (kind) {
    case StSpanKind::Keyword:
        f.setForeground(QColor(0x1f, 0x4e, 0x9c));
        f.setFontWeight(QFont::Bold);
        break;
    case StSpanKind::Function:
        f.setForeground(QColor(0x7a, 0x3e, 0x9d));
        break;
    case StSpanKind::Comment:
        f.setForeground(QColor(0x5b, 0x7f, 0x3a));
        f.setFontItalic(true);
        break;
    case StSpanKind::Literal:
        f.setForeground(QColor(0xb3, 0x5c, 0x00));
        break;
    case StSpanKind::Tag:
        f.setForeground(QColor(0x00, 0x79, 0x6b));
        break;
    case StSpanKind::Member:
        f.setForeground(QColor(0xad, 0x14, 0x57));
        break;
    case StSpanKind::Cxx:
        f.setForeground(QColor(0x5e, 0x6c, 0x75));
        f.setBackground(QColor(0xf1, 0xf3, 0xf5));
        break;
    }
    return f;
}

QList<QTextLayout::FormatRange> st_line_formats(const QString& line, int& depth,
                                                const QSet<QString>& names)
{
    std::vector<StSpan> spans;
    // The scan fills the spans and returns the new depth, which the caller passes in with the next
    // line, so lines must come in order. A negative result is stored as 0.
    depth = std::max(0, st_line_spans(line, depth, names, spans));
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(static_cast<qsizetype>(spans.size()));
    for (const StSpan& s : spans)
        formats.append({s.start, s.length, st_span_format(s.kind)});
    return formats;
}

} // namespace kivo
