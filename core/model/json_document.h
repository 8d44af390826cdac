#pragma once

// The parser's own document, for a reader that takes its values straight from it instead of
// building the ordered value tree first (the project file: most of its time is spent there).

#include <QByteArray>

#include <rapidjson/document.h>

namespace kivo {

// Parses as parse_json does, with the same checks and the same JsonParseError texts, into
// doc. Numbers are held as parse_json reads them: integers as 64-bit integers, anything with
// a fraction or an exponent as a double. Duplicate keys stay as they are in the text. The
// strings of doc point into text, which is decoded in place and must outlive doc.
void parse_json_document(QByteArray& text, rapidjson::Document& doc);

} // namespace kivo
