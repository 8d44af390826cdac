#include "core/codegen/hmi_exposure.h"

#include <algorithm>

namespace kivo {

bool is_avr_fqbn(const QString& fqbn) { return fqbn.toLower().contains(QStringLiteral("avr:")); }

std::vector<DiagEntry> runtime_diag_entries(const Project&, const RuntimeInstances&) { return {}; }

int hmi_max_vars(const Project& p, const RuntimeInstances&)
{
    return std::max<int>(1, static_cast<int>(p.variables.size()));
}

int hmi_max_forces(const Project& p) { return std::max<int>(1, static_cast<int>(p.variables.size())); }

QString hmi_defines(const Project&, const RuntimeInstances&) { return {}; }

QString hmi_setup(const Project&, const RuntimeInstances&, bool) { return {}; }

ProjectArchive project_archive(const Project&) { return {}; }

ProjectImageBlock project_image_cpp(const Project&)
{
    return {QStringLiteral("// Project image recovery disabled"), false};
}

JsonValue hmi_catalog(const Project&) { return JsonObject{}; }

QString bridge_header_text() { return {}; }

QString c_string_literal(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace kivo
