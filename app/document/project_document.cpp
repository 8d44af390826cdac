/*
 * Holds the open project and turns edits into an ordered chain of signals. Replacing a project and
 * showing it are separate steps: replace() swaps the data and the path, then reload() synchronises
 * tags, announces the project and generates the sketch. Edits and reloads share
 * _run_synchronizer() and regenerate(), while loading_ keeps notices from refilling panels out of
 * project_changed().
 */
#include "app/document/project_document.h"

#include "core/codegen/arduino_code_generator.h"

#include <QFileInfo>

#include <typeinfo>

namespace kivo {

ProjectDocument::ProjectDocument(QObject* parent) : QObject(parent) {}

void ProjectDocument::set_path(const QString& path)
{
    if (path == path_)
        return;
    path_ = path;
    Q_EMIT pathChanged(path_);
}

QString ProjectDocument::display_name() const
{
    return path_.isEmpty() ? project_.name : QFileInfo(path_).fileName();
}

void ProjectDocument::set_modified(bool modified)
{
    if (modified == modified_)
        return;
    modified_ = modified;
    Q_EMIT modifiedChanged(modified_);
}

// The pointer refers into project_ itself, so fetch it again after subroutines are added or
// removed or the project is replaced.
std::vector<LadderRung>* ProjectDocument::current_rungs()
{
    if (current_routine_ == QLatin1String("OB1"))
        return &project_.ladder;
    for (LadderSubroutine& sub : project_.subroutines)
        if (sub.name == current_routine_)
            return &sub.rungs;
    return nullptr;
}

// Leaves the modified flag alone and does not refill the panels; reload() must follow.
void ProjectDocument::replace(Project project, const QString& path)
{
    project_ = std::move(project);
    set_path(path);
}

TagSyncOutcome ProjectDocument::reload()
{
    // The tags of another project were not made by this session's edits.
    auto_tags_.clear();
    // Bypasses synchronize_tags(), so no tagsChanged goes out; projectReplaced below announces the
    // whole project instead.
    const TagSyncOutcome outcome = _run_synchronizer(false);
    loading_ = true;
    current_routine_ = QStringLiteral("OB1");
    Q_EMIT projectReplaced();
    // Called directly because project_changed() returns at once while loading_ is set.
    regenerate();
    set_modified(!outcome.created.isEmpty());
    loading_ = false;
    return outcome;
}

void ProjectDocument::logic_changed()
{
    // Tags are synchronised first, so the sketch generated by project_changed() already sees the
    // tags created for the new logic.
    Q_EMIT logicChanged(synchronize_tags(true));
    project_changed();
}

void ProjectDocument::project_changed(bool set_dirty)
{
    if (loading_)
        return;
    if (set_dirty)
        set_modified(true);
    Q_EMIT aboutToRegenerate();
    regenerate();
    Q_EMIT changed();
}

TagSyncOutcome ProjectDocument::synchronize_tags(bool take_back)
{
    const TagSyncOutcome outcome = _run_synchronizer(take_back);
    if (!outcome.created.isEmpty() || !outcome.removed.isEmpty())
        Q_EMIT tagsChanged(outcome.created, outcome.removed);
    return outcome;
}

TagSyncOutcome ProjectDocument::_run_synchronizer(bool take_back)
{
    const TagSyncResult result = LogicTagSynchronizer::synchronize(
        project_, take_back ? auto_tags_.untouched(project_) : QSet<QString>());
    auto_tags_.forget(result.removed);
    auto_tags_.note(project_, result.added);
    return {result.added, result.removed, result.messages};
}

void ProjectDocument::regenerate()
{
    QString text;
    try {
        // Counted before generating, so a failed attempt counts too.
        ++regenerations_;
        ArduinoCodeGenerator generator(project_);
        generator.set_cache(&generation_cache_);
        text = generator.generate();
    } catch (const CodegenError& error) {
        text = QStringLiteral("ERROR GENERANDO:\n%1\n\n%2")
                   .arg(error.message(), QStringLiteral("CodegenError en ArduinoCodeGenerator::"
                                                        "generate: ") +
                                             error.message());
    } catch (const std::exception& error) {
        const QString what = QString::fromUtf8(error.what());
        text = QStringLiteral("ERROR GENERANDO:\n%1\n\n%2")
                   .arg(what, QStringLiteral("%1 en ArduinoCodeGenerator::generate: %2")
                                  .arg(QString::fromLatin1(typeid(error).name()), what));
    }
    Q_EMIT sketchGenerated(text);
}

} // namespace kivo
