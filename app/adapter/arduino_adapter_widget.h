#pragma once

// The tab "Adaptar .INO": an ordinary Arduino sketch is pasted or loaded here and folded into
// the open project by the sketch adapter.

#include "app/ui_prompts.h"
#include "core/model/project.h"

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace kivo {

class ArduinoAdapterWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ArduinoAdapterWidget(Project& project, QWidget* parent = nullptr);

    void set_project(Project& project);
    void import_ino();
    void apply_adapter();

    UiPrompts prompts = UiPrompts::standard();

    Project* project;

Q_SIGNALS:
    void adapted(const QStringList& notes);

private:
    // "adapterSketch", "adapterReport", "adapterImport", "primary" (the apply button).
    QPlainTextEdit* editor_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QPushButton* apply_button_ = nullptr;
};

} // namespace kivo
