#pragma once

// The commands the panels contribute to the window, by id. A panel adds its actions here (text,
// shortcut, icon, tip, what runs); the window places them into its menus and toolbars by id,
// in its own order, and a panel that needs another panel's command triggers it by id.

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QWidget;

namespace kivo {

struct ActionInfo
{
    QString text;
    QString shortcut;
    QString icon; // the name of a file in resources/icons, without ".svg"
    QString tip;
};

class StudioActions : public QObject
{
    Q_OBJECT
public:
    // `owner` is the window the shortcuts work in; `root` the installation folder.
    StudioActions(QWidget* owner, const QString& root);

    // A new action under `id` (ids are unique). Two actions on one key: the first added owns
    // the key window-wide, later ones only show it and stay bound to their own button (two
    // window-wide actions on one key would make Qt treat the key as ambiguous and run neither).
    QAction* add(const QString& id, const ActionInfo& info,
                 const std::function<void()>& slot = {});
    // An action made elsewhere (a dock's toggle), placed by id like the others.
    void put(const QString& id, QAction* action);
    // The action under `id`; null when no panel added it.
    QAction* action(const QString& id) const;
    // Runs the command under `id`, if it is there and enabled.
    void trigger(const QString& id) const;
    // Adds the actions under `ids` to a menu or toolbar in that order; "-" is a separator.
    // Ids no panel added are left out.
    void place(QWidget* host, const QStringList& ids) const;

    QIcon icon(const QString& name) const;
    const QString& root() const { return root_; }

private:
    QWidget* owner_;
    QString root_;
    QHash<QString, QAction*> actions_;
    QHash<QString, QAction*> shortcut_owner_;
};

} // namespace kivo
