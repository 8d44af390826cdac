#pragma once

// Ladder calls of subroutines by name, across the main program and every subroutine.

#include "core/model/project.h"

#include <QString>

namespace kivo {

// Points every CALL_SUB element (kind in any letter case) that calls `old_name` at
// `new_name`, in OB1 and in all subroutines; returns how many were changed. Structured Text
// code is left alone.
int rename_subroutine_calls(Project& project, const QString& old_name, const QString& new_name);

} // namespace kivo
