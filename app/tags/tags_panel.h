#pragma once

// The tags side of the studio: the "Tags / Variables" page wired to the document, the
// synchroniser's reports (the console lines, and the command's dialog), "Sincronizar tags
// desde lógica" and the cross references with the navigation to what a record names.

#include "app/studio_context.h"

#include <QObject>
#include <QPair>
#include <QStringList>

class QWidget;

namespace kivo {

class TagsWidget;
struct CrossReference;
struct TagSyncOutcome;

class TagsPanel : public QObject
{
    Q_OBJECT
public:
    // The page is made in `page_parent`.
    TagsPanel(const StudioContext& context, QWidget* page_parent, QObject* parent = nullptr);

    TagsWidget* page() const { return page_; }

    // One synchroniser run over the logic, reported; `manual`: the command, with its dialog.
    // Returns the created names and the review messages.
    QPair<QStringList, QStringList> synchronize(bool manual);
    // The cross-reference dialog; choosing a record opens where it is.
    void open_cross_references();
    void navigate(const CrossReference& record);

private:
    void report(const TagSyncOutcome& sync, bool manual);
    void select_tag(const QString& name);

    StudioContext context_;
    TagsWidget* page_ = nullptr;
};

} // namespace kivo
