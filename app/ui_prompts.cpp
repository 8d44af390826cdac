#include "app/ui_prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace kivo {

namespace {

// Texts carry paths, names and error messages from files; they are shown as written, never
// read as markup.
int show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    return box.exec();
}

} // namespace

UiPrompts UiPrompts::standard()
{
    UiPrompts p;
    p.question = [](QWidget* parent, const QString& title, const QString& text) {
        return show_box(parent, QMessageBox::Question, title, text,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    p.unsaved_changes = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        // Own texts: the answer must read the same with or without Qt's translations.
        QPushButton* save = box.addButton(QStringLiteral("Guardar"), QMessageBox::AcceptRole);
        QPushButton* discard =
            box.addButton(QStringLiteral("Descartar"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == save)
            return UnsavedChoice::Save;
        if (box.clickedButton() == discard)
            return UnsavedChoice::Discard;
        return UnsavedChoice::Cancel;
    };
    p.information = [](QWidget* parent, const QString& title, const QString& text) {
        show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    p.warning = [](QWidget* parent, const QString& title, const QString& text) {
        show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    p.critical = [](QWidget* parent, const QString& title, const QString& text) {
        show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    p.get_text = [](QWidget* parent, const QString& title, const QString& label,
                    const QString& text) -> std::optional<QString> {
        bool ok = false;
        const QString value =
            QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
        if (!ok)
            return std::nullopt;
        return value;
    };
    p.open_file = [](QWidget* parent, const QString& title, const QString& start,
                     const QString& filters) {
        return QFileDialog::getOpenFileName(parent, title, start, filters);
    };
    p.save_file = [](QWidget* parent, const QString& title, const QString& start,
                     const QString& filters) {
        return QFileDialog::getSaveFileName(parent, title, start, filters);
    };
    p.choose_folder = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title);
    };
    return p;
}

UiPrompts UiPrompts::forwarding_to(const UiPrompts* target)
{
    UiPrompts p;
    p.question = [target](QWidget* w, const QString& t, const QString& x) {
        return target->question(w, t, x);
    };
    p.unsaved_changes = [target](QWidget* w, const QString& t, const QString& x) {
        return target->unsaved_changes(w, t, x);
    };
    p.information = [target](QWidget* w, const QString& t, const QString& x) {
        target->information(w, t, x);
    };
    p.warning = [target](QWidget* w, const QString& t, const QString& x) {
        target->warning(w, t, x);
    };
    p.critical = [target](QWidget* w, const QString& t, const QString& x) {
        target->critical(w, t, x);
    };
    p.get_text = [target](QWidget* w, const QString& t, const QString& l, const QString& x) {
        return target->get_text(w, t, l, x);
    };
    p.open_file = [target](QWidget* w, const QString& t, const QString& s, const QString& f) {
        return target->open_file(w, t, s, f);
    };
    p.save_file = [target](QWidget* w, const QString& t, const QString& s, const QString& f) {
        return target->save_file(w, t, s, f);
    };
    p.choose_folder = [target](QWidget* w, const QString& t) {
        return target->choose_folder(w, t);
    };
    return p;
}

} // namespace kivo
