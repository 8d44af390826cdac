/*
 * Builds the sketch adapter page and ties it to the open document: a replaced project is handed to
 * the widget, and a finished adaptation is sent on to the views, the console and a message box.
 */
#include "app/adapter/adapter_panel.h"

#include "app/adapter/arduino_adapter_widget.h"
#include "app/document/project_document.h"
#include "app/studio_bus.h"
#include "app/ui_prompts.h"

namespace kivo {

QWidget* make_adapter_panel(const StudioContext& context, QWidget* parent)
{
    // Taken out of the context because the lambdas below outlive this call, while the context
    // parameter need not.
    ProjectDocument& document = context.document;
    StudioBus& bus = context.bus;
    const UiPrompts* prompts = context.prompts;
    auto* adapter = new ArduinoAdapterWidget(document.project(), parent);
    adapter->prompts = UiPrompts::forwarding_to(prompts);
    // The widget keeps a plain pointer to the project, so it is aimed again at each replacement;
    // as context object it also ends the connection when it is destroyed.
    QObject::connect(&document, &ProjectDocument::projectReplaced, adapter,
                     [adapter, &document] { adapter->set_project(document.project()); });
    QObject::connect(
        adapter, &ArduinoAdapterWidget::adapted, adapter,
        [adapter, &document, &bus, prompts](const QStringList& notes) {
            // The views follow the folded-in project; refilling them is not an edit.
            document.set_loading(true);
            document.tags_replaced();
            document.regenerate();
            document.set_loading(false);
            // Set once loading is off: the refill is no edit, but the folded-in sketch did change
            // the project.
            document.set_modified(true);
            bus.log(QString());
            bus.log(QStringLiteral("===== ADAPTADOR ARDUINO ====="));
            for (const QString& note : notes)
                bus.log(QStringLiteral("[INFO] ") + note);
            prompts->information(
                adapter->window(), QStringLiteral("Arduino integrado"),
                QStringLiteral("Sketch acoplado al proyecto. Las variables globales compatibles "
                               "quedaron disponibles como tags PLC/HMI. Revisa la pestaña Tags / "
                               "Variables y luego compila con F7."));
        });
    return adapter;
}

} // namespace kivo
