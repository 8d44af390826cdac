#pragma once

// The questions and notices the window and its panels put to the user. Production code uses
// the standard Qt dialogs; tests replace the functions so that nothing blocks.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kivo {

// The answer to "there are unsaved changes": save first, throw them away, or stay.
enum class UnsavedChoice { Save, Discard, Cancel };

struct UiPrompts
{
    // Yes/No question box; true only when the answer is Yes. No is the default button.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;
    // "Guardar / Descartar / Cancelar" before unsaved work is replaced or closed; Escape and
    // closing the box mean Cancel.
    std::function<UnsavedChoice(QWidget* parent, const QString& title, const QString& text)>
        unsaved_changes;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
    // Single-line text input; empty when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& title,
                                         const QString& label, const QString& text)>
        get_text;
    // File dialogs; an empty path when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start,
                          const QString& filters)>
        open_file;
    std::function<QString(QWidget* parent, const QString& title, const QString& start,
                          const QString& filters)>
        save_file;
    // Folder chooser; an empty path when cancelled.
    std::function<QString(QWidget* parent, const QString& title)> choose_folder;

    static UiPrompts standard();
    // Prompts that call whatever `target` holds at the time of the call.
    static UiPrompts forwarding_to(const UiPrompts* target);
};

} // namespace kivo
