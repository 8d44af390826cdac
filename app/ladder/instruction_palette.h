#pragma once

// The instruction list at the right of the main window: the palette groups as a tree with a
// search field; a double click on an instruction asks for it to be inserted.

#include <QFrame>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace kivo {

class InstructionPalette : public QFrame
{
    Q_OBJECT
public:
    // `root` is the installation folder holding resources/icons; empty means the running
    // program's.
    explicit InstructionPalette(QWidget* parent = nullptr, const QString& root = QString());

    void _fill();
    void _filter(const QString& text);
    void _dbl(QTreeWidgetItem* item, int column);


Q_SIGNALS:
    void addRequested(const QString& kind, bool negated);

private:
    // "paletteSearch", "paletteTree".
    QLineEdit* search_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QString root_;
};

} // namespace kivo
