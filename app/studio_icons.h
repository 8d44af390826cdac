#pragma once

// The studio's icons, from its image files (SVG for actions and instructions, ICO for the
// window). A file is read when its icon is first drawn — most menu icons never are — and
// once per run however many actions, tree rows and windows show it.

#include <QIcon>
#include <QString>

namespace kivo {

// The icon of the image file at `path`; an empty icon when there is no such file.
QIcon studio_icon(const QString& path);

} // namespace kivo
