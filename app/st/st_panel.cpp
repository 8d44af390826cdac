/*
 * Builds the Structured Text page and connects it with the document and the bus. Each connection
 * has its receiver as context object, so it ends when the page or the document is destroyed.
 */
#include "app/st/st_panel.h"

#include "app/document/project_document.h"
#include "app/st/st_widget.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"


namespace kivo {

QWidget* make_st_panel(const StudioContext& context, QWidget* parent)
{
    ProjectDocument& document = context.document;
    auto* st = new STWidget(document.project(), parent);
    st->prompts = UiPrompts::forwarding_to(context.prompts);
    QObject::connect(st, &STWidget::changed, &document, [&document] { document.logic_changed(); });
    // A keystroke reaches the preview at once; tags follow the code once typing settles.
    QObject::connect(st, &STWidget::typing, &document, [&document] { document.project_changed(); });
    // The page holds only a pointer to the project, so it must be given the new one whenever the
    // document swaps it.
    QObject::connect(&document, &ProjectDocument::projectReplaced, st,
                     [st, &document] { st->set_project(document.project()); });
    QObject::connect(&context.bus, &StudioBus::stBlockRequested, st,
                     [st](const QString& name, int line, int column) {
                         st->show_block(name, line, column);
                     });
    return st;
}

} // namespace kivo
