#pragma once

// A compact live view of the project's tags (name, value, force) for a dock beside the Ladder:
// the values the online monitor hands out, without its settings and buttons.

#include "core/model/project.h"
#include "core/online/online_value_map.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QTableWidget;

namespace kivo {

class OnlineWatchWidget : public QWidget
{
    Q_OBJECT
public:
    enum Column { COL_TAG = 0, COL_VALUE = 1, COL_FORCE = 2 };

    explicit OnlineWatchWidget(const Project& project, QWidget* parent = nullptr);

    void set_project(const Project& project);
    // The latest values; rows follow the project's tags (names beginning with "@" have none).
    void set_state(const OnlineValueMap& state);


protected:
    void showEvent(QShowEvent* event) override;

private:
    // "watchTable", "watchState".
    QTableWidget* table_ = nullptr;
    QLabel* state_label_ = nullptr;
    void _rebuild_rows();

    const Project* project_;
    OnlineValueMap state_;
    QStringList shown_names_;
};

} // namespace kivo
