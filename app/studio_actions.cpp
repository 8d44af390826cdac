/*
 * Keeps the window's commands in one table by id: add and put fill it, trigger and place look ids
 * up in it. A command has to be registered before place runs, because an unknown id is skipped
 * there and not added later.
 */
#include "app/studio_actions.h"

#include "app/studio_icons.h"

#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QMenu>
#include <QToolBar>
#include <QWidget>

namespace kivo {

StudioActions::StudioActions(QWidget* owner, const QString& root)
    : QObject(owner), owner_(owner), root_(root)
{
}

QIcon StudioActions::icon(const QString& name) const
{
    return studio_icon(QDir(root_).filePath(QStringLiteral("resources/icons/%1.svg").arg(name)));
}

QAction* StudioActions::add(const QString& id, const ActionInfo& info,
                            const std::function<void()>& slot)
{
    Q_ASSERT(!actions_.contains(id));
    auto* action = new QAction(info.text, owner_);
    action->setObjectName(id);
    // Without a slot nothing is connected, since calling an empty std::function throws.
    if (slot)
        connect(action, &QAction::triggered, this, [slot] { slot(); });
    if (!info.icon.isEmpty())
        action->setIcon(icon(info.icon));
    if (!info.shortcut.isEmpty()) {
        const QKeySequence keys(info.shortcut);
        action->setShortcut(keys);
        // The key's normalised text is the table's key, so "ctrl+s" and "Ctrl+S" count as the same
        // shortcut.
        const QString key = keys.toString(QKeySequence::PortableText);
        if (shortcut_owner_.contains(key))
            action->setShortcutContext(Qt::WidgetShortcut);
        else
            shortcut_owner_.insert(key, action);
    }
    if (!info.tip.isEmpty()) {
        action->setToolTip(info.tip);
        action->setStatusTip(info.tip);
    }
    actions_.insert(id, action);
    return action;
}

void StudioActions::put(const QString& id, QAction* action)
{
    Q_ASSERT(!actions_.contains(id));
    actions_.insert(id, action);
}

QAction* StudioActions::action(const QString& id) const
{
    return actions_.value(id);
}

void StudioActions::trigger(const QString& id) const
{
    if (QAction* a = action(id); a && a->isEnabled())
        a->trigger();
}

void StudioActions::place(QWidget* host, const QStringList& ids) const
{
    for (const QString& id : ids) {
        if (id == QLatin1String("-")) {
            // A host that is neither a menu nor a toolbar gets no separator, but its actions are
            // still added.
            if (auto* menu = qobject_cast<QMenu*>(host))
                menu->addSeparator();
            else if (auto* bar = qobject_cast<QToolBar*>(host))
                bar->addSeparator();
            continue;
        }
        if (QAction* a = action(id))
            host->addAction(a);
    }
}

} // namespace kivo
