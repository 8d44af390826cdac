#include "app/st/st_panel.h"

#include "app/document/project_document.h"
#include "app/st/st_widget.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace kivo {

namespace {

void show_block(STWidget& st, const QString& name, int line, int column)
{
    const int index = st.sel->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        st.sel->setCurrentIndex(index);
    if (line <= 0)
        return;
    QTextCursor cursor(st.editor->document()->findBlockByNumber(line - 1));
    if (!cursor.isNull()) {
        const int length = cursor.block().length() - 1;
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                            std::clamp(column - 1, 0, std::max(0, length)));
        st.editor->setTextCursor(cursor);
        st.editor->ensureCursorVisible();
    }
    st.refresh_marks();
    st.editor->setFocus();
}

} // namespace

QWidget* make_st_panel(const StudioContext& context, QWidget* parent)
{
    ProjectDocument& document = context.document;
    auto* st = new STWidget(document.project(), parent);
    st->prompts = UiPrompts::forwarding_to(context.prompts);
    QObject::connect(st, &STWidget::changed, &document, [&document] { document.logic_changed(); });
    // A keystroke reaches the preview at once; tags follow the code once typing settles.
    QObject::connect(st, &STWidget::typing, &document, [&document] { document.project_changed(); });
    QObject::connect(&document, &ProjectDocument::projectReplaced, st,
                     [st, &document] { st->set_project(document.project()); });
    QObject::connect(&context.bus, &StudioBus::stBlockRequested, st,
                     [st](const QString& name, int line, int column) {
                         show_block(*st, name, line, column);
                     });
    return st;
}

} // namespace kivo
