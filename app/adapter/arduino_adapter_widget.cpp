#include "app/adapter/arduino_adapter_widget.h"

#include "core/importers/arduino_sketch_adapter.h"

#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace kivo {

ArduinoAdapterWidget::ArduinoAdapterWidget(Project& p, QWidget* parent)
    : QWidget(parent), project(&p)
{
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("ADAPTADOR DE SKETCH ARDUINO → PLC + KIVO HMI"));
    title->setObjectName(QStringLiteral("section"));
    header->addWidget(title);
    header->addStretch();
    import_button_ = new QPushButton(QStringLiteral("Importar .ino"));
    import_button_->setObjectName(QStringLiteral("adapterImport"));
    apply_button_ = new QPushButton(QStringLiteral("Adaptar e integrar"));
    apply_button_->setObjectName(QStringLiteral("primary"));
    header->addWidget(import_button_);
    header->addWidget(apply_button_);
    layout->addLayout(header);

    auto* note = new QLabel(QStringLiteral(
        "Pegue aquí un sketch Arduino completo. El adaptador conserva librerías, renombra "
        "setup()/loop(), detecta variables globales compatibles y las agrega como tags KIVO HMI "
        "sin exigir que el sketch original use KIVO_HMI_Arduino.h."));
    note->setWordWrap(true);
    note->setStyleSheet(
        QStringLiteral("color:#5e6d76;background:#f5f8fa;border:1px solid #cbd4da;padding:8px"));
    layout->addWidget(note);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("adapterSketch"));
    editor_->setFont(QFont(QStringLiteral("Consolas"), 10));
    // The application sheet sets a font on every widget, which beats setFont.
    editor_->setStyleSheet(QStringLiteral("font-family:Consolas;font-size:10pt;"));
    editor_->setPlaceholderText(QStringLiteral(
        "// Pegue aquí el .ino completo\nvoid setup() { ... }\nvoid loop() { ... }"));
    layout->addWidget(editor_, 1);

    report_ = new QPlainTextEdit(this);
    report_->setObjectName(QStringLiteral("adapterReport"));
    report_->setReadOnly(true);
    report_->setMaximumHeight(130);
    report_->setStyleSheet(QStringLiteral("background:#f7f8fa;color:#3f4c54"));
    layout->addWidget(report_);

    connect(import_button_, &QPushButton::clicked, this, [this] { import_ino(); });
    connect(apply_button_, &QPushButton::clicked, this, [this] { apply_adapter(); });

    set_project(p);
}

void ArduinoAdapterWidget::set_project(Project& p)
{
    project = &p;
    editor_->setPlainText(project->arduino_source);
    report_->clear();
}

void ArduinoAdapterWidget::import_ino()
{
    const QString path =
        prompts.open_file(this, QStringLiteral("Importar sketch Arduino"), QString(),
                          QStringLiteral("Arduino sketch (*.ino *.cpp *.h);;Todos (*.*)"));
    if (path.isEmpty())
        return;
    try {
        const QString text = ArduinoSketchAdapter::read_sketch(path);
        editor_->setPlainText(text);
        project->arduino_source_name = QFileInfo(path).fileName();
    } catch (const ImportFileError& error) {
        prompts.critical(this, QStringLiteral("Importar Arduino"), error.message());
    }
}

void ArduinoAdapterWidget::apply_adapter()
{
    const QString source = editor_->toPlainText();
    if (source.trimmed().isEmpty()) {
        prompts.warning(this, QStringLiteral("Adaptador Arduino"),
                        QStringLiteral("Pegue o importe un sketch primero."));
        return;
    }
    const QString name = project->arduino_source_name.isEmpty()
                             ? ArduinoSketchAdapter::DEFAULT_SOURCE_NAME
                             : project->arduino_source_name;
    QStringList notes;
    try {
        notes = ArduinoSketchAdapter::adapt(*project, source, name);
    } catch (const std::exception& error) {
        prompts.critical(this, QStringLiteral("Adaptador Arduino"),
                         QStringLiteral("No se pudo adaptar el sketch:\n%1")
                             .arg(QString::fromUtf8(error.what())));
        return;
    }
    QStringList lines;
    for (const QString& n : notes)
        lines << QStringLiteral("• ") + n;
    report_->setPlainText(lines.join(QLatin1Char('\n')));
    Q_EMIT adapted(notes);
}

} // namespace kivo
