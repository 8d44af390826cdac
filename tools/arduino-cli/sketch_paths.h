#pragma once

// Where a sketch's files are: the folder, its main .ino and the export folder of the images.

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace kivo::standin {

struct Sketch
{
    QString folder;
    QString name;
    QString main_file;

    // Where the real tool exports the images: build/<fqbn with ':' as '.'>/.
    QString export_dir(const QString& fqbn) const
    {
        QString fqbn_folder = fqbn;
        fqbn_folder.replace(QLatin1Char(':'), QLatin1Char('.'));
        return QDir(folder).filePath(QStringLiteral("build/") + fqbn_folder);
    }

    // A sketch is named by its folder (or by its .ino file) and holds <folder name>.ino.
    static std::optional<Sketch> locate(const QString& path)
    {
        QFileInfo info(path);
        if (info.isFile() && info.suffix().compare(QLatin1String("ino"), Qt::CaseInsensitive) == 0)
            info = QFileInfo(info.absolutePath());
        if (!info.isDir())
            return std::nullopt;
        Sketch s;
        s.folder = info.absoluteFilePath();
        s.name = QDir(s.folder).dirName();
        s.main_file = QDir(s.folder).filePath(s.name + QStringLiteral(".ino"));
        if (!QFileInfo(s.main_file).isFile())
            return std::nullopt;
        return s;
    }

    // The real tool's words for a path that locate() refuses.
    static QString not_found_message(const QString& path)
    {
        const QFileInfo info(path);
        const QString folder = info.isFile() ? info.absolutePath() : info.absoluteFilePath();
        return QStringLiteral("Can't open sketch: no valid sketch found in %1: missing %2")
            .arg(path, QDir(folder).filePath(QDir(folder).dirName() + QStringLiteral(".ino")));
    }
};

// The user's sketchbook libraries (what the real tool installs into), then Debian's.
inline QStringList sketchbook_library_folders()
{
    const QString home = QDir::homePath();
    return {QDir(home).filePath(QStringLiteral("Arduino/libraries")),
            QStringLiteral("/usr/share/arduino/libraries")};
}

} // namespace kivo::standin
