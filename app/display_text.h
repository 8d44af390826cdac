#pragma once

// Texts from a project file or a board can be any length; what a painter, a font metric or an
// item view lays out is cut to what a screen can show first, so a 200 MB comment costs no
// more than a short one.

#include <QString>

namespace kivo {

// More than a line of the widest canvas or table cell holds.
inline constexpr qsizetype MAX_SHOWN_CHARS = 1000;
// The first few thousand characters of a long text, for its tooltip.
inline constexpr qsizetype MAX_TIP_CHARS = 4000;

// `text`, or its first `limit` characters followed by "…" (never half a surrogate pair).
inline QString shown_text(const QString& text, qsizetype limit = MAX_SHOWN_CHARS)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

} // namespace kivo
