#pragma once

// How Structured Text is coloured, wherever it is shown: the block editor's highlighter and
// the printout format the spans of st_line_spans the same way. QtGui only.

#include "core/codegen/st_parser.h"

#include <QList>
#include <QSet>
#include <QTextCharFormat>
#include <QTextLayout>

namespace kivo {

// The format of a kind of span.
QTextCharFormat st_span_format(StSpanKind kind);

// The formats of one line for a QTextLayout, for text shown without an editor (a printout).
// `depth` is the number of (* *) comments open where the line starts; it becomes the number
// open where it ends, as the editor carries it from line to line. `names` from st_span_names.
QList<QTextLayout::FormatRange> st_line_formats(const QString& line, int& depth,
                                                const QSet<QString>& names);

} // namespace kivo
