#pragma once

// The Structured Text page wired into the studio: its edits go down the document's change
// path, it shows every project the document holds, and it opens a block (at a line and column)
// when a panel asks for one.

#include "app/studio_context.h"

class QWidget;

namespace kivo {


QWidget* make_st_panel(const StudioContext& context, QWidget* parent);

} // namespace kivo
