#pragma once

// The pages around the generated sketch and the console under the pages:
//  - AdvancedCodePanel, "Arduino / C++": the project's library headers and its C++ sections;
//    typing goes down the change path, the text is copied into the project before every
//    regeneration, and the editors follow a project changed elsewhere (another project, an
//    adapted sketch).
//  - GeneratedCodePanel, "Código generado": the sketch of the last regeneration, put into the
//    view only while the view shows (a long sketch costs more to lay out than to generate),
//    changing only the lines that differ from what it shows.
//  - BuildOutput: the console, one whole line per logLine of the bus.

#include "app/studio_context.h"

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <optional>

namespace kivo {

class AdvancedCodePanel : public QWidget
{
    Q_OBJECT
public:
    AdvancedCodePanel(const StudioContext& context, QWidget* parent = nullptr);

private:
    // The editors' text into the project.
    void copy_in();
    // The project's sections into the editors, without a notice.
    void fill();
    // True when the editors hold what the project holds (the headers as the project keeps
    // them: trimmed, blank lines left out).
    bool shows_project() const;
    QStringList typed_libraries() const;

    StudioContext context_;
    QPlainTextEdit* headers_ = nullptr;
    QPlainTextEdit* globals_ = nullptr;
    QPlainTextEdit* setup_ = nullptr;
    QPlainTextEdit* loop_ = nullptr;
};

class GeneratedCodePanel : public QPlainTextEdit
{
    Q_OBJECT
public:
    GeneratedCodePanel(const StudioContext& context, QWidget* parent = nullptr);

    // The latest sketch, brought into the view first.
    QString text();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void show_sketch(const QString& text);
    void put(const QString& text);

    std::optional<QString> pending_; // the latest sketch, not yet in the view
    QString shown_;                  // the text the view holds, as last put there
};

class BuildOutput : public QPlainTextEdit
{
    Q_OBJECT
public:
    BuildOutput(const StudioContext& context, QWidget* parent = nullptr);
};

} // namespace kivo
