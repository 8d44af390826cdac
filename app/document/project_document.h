#pragma once

// The one open project of the studio and its change path. Panels hold a reference to
// project() (its address never changes: another project is assigned into it) and announce
// their edits here; the window and the panels react to the signals.
//
// Change path: a Ladder or Structured Text edit calls logic_changed(), which runs the tag
// synchroniser (tagsChanged when it created or removed tags) and then project_changed();
// every other edit calls project_changed() directly. project_changed() marks the project
// modified, asks the editors that keep text of their own to copy it in (aboutToRegenerate),
// regenerates the sketch through the generation cache (sketchGenerated) and then emits
// changed(). While a project is pushed into the panels (loading) the change path ignores the
// notices that filling the widgets produces.

#include "core/codegen/generation_cache.h"
#include "core/model/project.h"
#include "core/tags/logic_tag_synchronizer.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace kivo {

// One run of the tag synchroniser over the open project.
struct TagSyncOutcome
{
    QStringList created;
    QStringList removed;
    QStringList issues;
};

class ProjectDocument : public QObject
{
    Q_OBJECT
public:
    explicit ProjectDocument(QObject* parent = nullptr);

    Project& project() { return project_; }
    const Project& project() const { return project_; }

    // The project's file; empty for a project never saved.
    const QString& path() const { return path_; }
    void set_path(const QString& path);
    // The file's name, or the project's name without a file (the title and the questions).
    QString display_name() const;

    bool is_modified() const { return modified_; }
    void set_modified(bool modified);

    // The Ladder routine the editor shows: "OB1" or a subroutine's name.
    const QString& current_routine() const { return current_routine_; }
    void set_current_routine(const QString& name) { current_routine_ = name; }
    // Its rungs; null when the named subroutine is gone.
    std::vector<LadderRung>* current_rungs();

    // Set while a project is pushed into the panels: the change path does nothing then.
    bool is_loading() const { return loading_; }
    void set_loading(bool loading) { loading_ = loading; }

    // Puts `project` in place of the open one, with its file (empty: none).
    void replace(Project project, const QString& path);
    // Shows the open project anew: forgets the tags this session made, runs the
    // synchroniser, emits projectReplaced while loading, regenerates the sketch. The project
    // is left modified when the synchroniser had to create tags (they are not in its file).
    TagSyncOutcome reload();

    // The change path (see above).
    void logic_changed();
    void project_changed(bool set_dirty = true);
    // One synchroniser run; `take_back`: auto tags this session made, untouched and no
    // longer used, are removed. Emits tagsChanged when tags came or went.
    TagSyncOutcome synchronize_tags(bool take_back);
    // The tags were changed outside the synchroniser (an adapted sketch): tagsChanged with
    // nothing created or removed, so that the views of the tags refill.
    void tags_replaced() { Q_EMIT tagsChanged({}, {}); }
    // Generates the sketch for the preview (sketchGenerated); an error becomes the text.
    void regenerate();
    // Before the project is saved, built or given up: editors that hold text of their own
    // (an open inline field, the C++ sections) put it into the project (commitRequested).
    void commit_edits() { Q_EMIT commitRequested(); }
    // Sketches generated for the preview, so tests can count the work.
    int regenerations() const { return regenerations_; }

Q_SIGNALS:
    // Another project (or the same one, anew) is in place; emitted while loading.
    void projectReplaced();
    // A Ladder or Structured Text edit, after the tag synchroniser ran over it.
    void logicChanged(const kivo::TagSyncOutcome& sync);
    // The synchroniser created or removed tags.
    void tagsChanged(const QStringList& created, const QStringList& removed);
    void modifiedChanged(bool modified);
    void pathChanged(const QString& path);
    // Before regenerating: editors that keep their own text copy it into the project.
    void aboutToRegenerate();
    void sketchGenerated(const QString& text);
    // commit_edits(): every editor puts what it holds into the project now.
    void commitRequested();
    // An edit went through the change path (the sketch is regenerated).
    void changed();

private:
    TagSyncOutcome _run_synchronizer(bool take_back);

    Project project_ = Project::blank();
    QString path_;
    bool modified_ = false;
    bool loading_ = false;
    QString current_routine_ = QStringLiteral("OB1");
    AutoTagLedger auto_tags_; // the tags this session's synchroniser made, as made
    // Shared by the preview's generations, so that an edit does not redo the whole image.
    GenerationCache generation_cache_;
    int regenerations_ = 0;
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::TagSyncOutcome)
