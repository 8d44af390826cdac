#include "core/importers/import_file.h"

#include <QFile>
#include <QFileInfo>

namespace kivo {

std::optional<QByteArray> read_import_file(const QString& path, qint64 max_bytes,
                                           const QString& content, QString& error)
{
    const QString prefix = QStringLiteral("No se puede leer %1: ").arg(path);
    const QString too_large =
        prefix + QStringLiteral("el archivo es demasiado grande para %1").arg(content);
    if (QFileInfo(path).isDir()) {
        error = prefix + QStringLiteral("es una carpeta");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = prefix + file.errorString();
        return std::nullopt;
    }
    if (file.size() > max_bytes) {
        error = too_large;
        return std::nullopt;
    }
    // A device or a file still growing may hold more than its size said.
    QByteArray bytes = file.read(max_bytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error = prefix + file.errorString();
        return std::nullopt;
    }
    if (bytes.size() > max_bytes) {
        error = too_large;
        return std::nullopt;
    }
    return bytes;
}

} // namespace kivo
