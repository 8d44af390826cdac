#pragma once

// Colours Structured Text in the block editor: keywords, standard functions, comments (also
// (* … *) over several lines), literals, the project's tags and instances, members, CXX: lines.

#include "core/codegen/st_parser.h"

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace kivo {

class StHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit StHighlighter(QTextDocument* document);

    // The names shown as tags; the document is coloured again when they change.
    void set_symbols(const StSymbols& symbols);
    const StSymbols& symbols() const { return symbols_; }

    // The format of a kind of span.
    static QTextCharFormat format(StSpanKind kind);

protected:
    void highlightBlock(const QString& text) override;

private:
    StSymbols symbols_;
    QSet<QString> names_;
};

} // namespace kivo
