#include "app/st/st_highlighter.h"

#include <QColor>
#include <QFont>

namespace kivo {

StHighlighter::StHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

void StHighlighter::set_symbols(const StSymbols& symbols)
{
    if (symbols.tags == symbols_.tags && symbols.instances == symbols_.instances)
        return;
    symbols_ = symbols;
    // Built once here: every line coloured compares its words with them.
    names_ = st_span_names(symbols_);
    rehighlight();
}

QTextCharFormat StHighlighter::format(StSpanKind kind)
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

void StHighlighter::highlightBlock(const QString& text)
{
    std::vector<StSpan> spans;
    const int open = std::max(0, previousBlockState());
    setCurrentBlockState(st_line_spans(text, open, names_, spans));
    for (const StSpan& s : spans)
        setFormat(s.start, s.length, format(s.kind));
}

} // namespace kivo
