#pragma once

// Which part of a tool result never reached the console line by line. A build job streams
// every line the tool prints; the texts the wrapper makes itself (tool missing, failed start,
// no port) and the failure report of a job do not pass the line callback, and the console
// must still show them once, without repeating what was streamed.

#include <QString>
#include <QStringList>

namespace kivo {

// The lines of `text` (trailing white space removed) that are not found, in order, among
// `streamed`; joined by line feeds. Lines streamed but absent from the text (the "$ command"
// line, notes of the job itself) are skipped over.
QString unstreamed_text(const QString& text, const QStringList& streamed);

} // namespace kivo
