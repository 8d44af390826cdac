#pragma once

#include <QString>

namespace kivo {

// The product version, as the build configured it.
QString version();

} // namespace kivo
