#pragma once

#include <QString>

namespace kivo {

// The folder holding the program's own files (resources/, tools/) for a program that lives in
// `program_dir` (default: the running program's folder).
QString install_root(const QString& program_dir = QString());

} // namespace kivo
