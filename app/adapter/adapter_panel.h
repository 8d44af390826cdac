#pragma once

// The "Adaptar .INO" page wired into the studio: it shows the document's project, and a
// sketch it folds into the project reaches every view (tags, C++ sections, tree, sketch),
// leaves the project modified and is reported in the console.

#include "app/studio_context.h"

class QWidget;

namespace kivo {

QWidget* make_adapter_panel(const StudioContext& context, QWidget* parent);

} // namespace kivo
