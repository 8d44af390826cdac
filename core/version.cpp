#include "core/version.h"

namespace kivo {

QString version()
{
    return QStringLiteral(KIVO_VERSION);
}

} // namespace kivo
