/*
 * Colours each line from the spans st_line_spans finds, handing the scan's state from one line to
 * the next as the block state.
 */
#include "app/st/st_highlighter.h"

#include "app/render/st_format.h"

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
    return st_span_format(kind);
}

void StHighlighter::highlightBlock(const QString& text)
{
    std::vector<StSpan> spans;
    // Qt reports -1 for the first line, which has no line before it; the scan then starts from 0.
    const int open = std::max(0, previousBlockState());
    setCurrentBlockState(st_line_spans(text, open, names_, spans));
    for (const StSpan& s : spans)
        setFormat(s.start, s.length, format(s.kind));
}

} // namespace kivo
