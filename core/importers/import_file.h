#pragma once

// Reading the whole of a file handed to an importer, with one size limit and messages fit
// to show to the user.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kivo {

// A file handed to an importer could not be read; message() is fit to show to the user.
class ImportFileError : public std::runtime_error
{
public:
    explicit ImportFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The bytes of the file at `path`, at most `max_bytes` of them. On failure returns nothing
// and sets `error` to "No se puede leer <path>: <why>"; `content` names what the file should
// hold ("un sketch") in the message for a file that is too large.
std::optional<QByteArray> read_import_file(const QString& path, qint64 max_bytes,
                                           const QString& content, QString& error);

} // namespace kivo
