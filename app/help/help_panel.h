#pragma once

// The Ayuda commands: the manual in the studio's help window (kept between uses), the editing
// shortcuts, the licence and the about box, and their menu entries and toolbar button.

#include "app/studio_context.h"

#include <QObject>

class QWidget;

namespace kivo {

class HelpWindow;

class HelpCommands : public QObject
{
    Q_OBJECT
public:
    // The dialogs open over `owner`.
    HelpCommands(const StudioContext& context, QWidget* owner);

    void open_manual();
    void show_license_terms();
    void show_shortcuts();
    void show_about();

private:
    StudioContext context_;
    QWidget* owner_;
    HelpWindow* manual_ = nullptr;
};

} // namespace kivo
