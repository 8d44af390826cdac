#include "app/install_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace kivo {

QString install_root(const QString& program_dir)
{
    const QDir app_dir(program_dir.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : program_dir);
    // A portable layout keeps resources beside the program; an installed one keeps them in
    // share/kivo-plc-studio next to bin/; a build tree in the build folder above app/.
    const QStringList candidates = {
        app_dir.absolutePath(),
        app_dir.absoluteFilePath(QStringLiteral("../share/kivo-plc-studio")),
        app_dir.absoluteFilePath(QStringLiteral("..")),
    };
    for (const QString& candidate : candidates) {
        const QDir dir(candidate);
        if (dir.exists(QStringLiteral("resources")))
            return QDir::cleanPath(dir.absolutePath());
    }
    return QDir::cleanPath(app_dir.absolutePath());
}

} // namespace kivo
