// The main window's use of the core services: sketch preview, tag synchroniser and cross
// references.

#include "app/main_window.h"

#include "core/codegen/arduino_code_generator.h"
#include "core/tags/cross_reference_analyzer.h"
#include "core/tags/logic_tag_synchronizer.h"

#include <QPlainTextEdit>

#include <typeinfo>

namespace kivo {

void MainWindow::regenerate()
{
    try {
        ArduinoCodeGenerator generator(project);
        generated->setPlainText(generator.generate());
    } catch (const CodegenError& error) {
        generated->setPlainText(
            QStringLiteral("ERROR GENERANDO:\n%1\n\n%2")
                .arg(error.message(), QStringLiteral("CodegenError en ArduinoCodeGenerator::"
                                                     "generate: ") +
                                          error.message()));
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        generated->setPlainText(
            QStringLiteral("ERROR GENERANDO:\n%1\n\n%2")
                .arg(text, QStringLiteral("%1 en ArduinoCodeGenerator::generate: %2")
                               .arg(QString::fromLatin1(typeid(error).name()), text)));
    }
}

QPair<QStringList, QStringList> MainWindow::_run_synchronizer()
{
    const TagSyncResult result = LogicTagSynchronizer::synchronize(project);
    return {result.added, result.messages};
}

int MainWindow::_count_calls(const QString& name) const
{
    int calls = 0;
    for (const CrossReference& record : CrossReferenceAnalyzer(project).references())
        if (record.access == QLatin1String("CALL") && record.symbol == name)
            ++calls;
    return calls;
}

} // namespace kivo
