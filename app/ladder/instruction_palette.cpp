#include "app/ladder/instruction_palette.h"

#include "app/install_root.h"
#include "app/studio_icons.h"
#include "core/model/instruction_set.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kivo {

namespace {

constexpr int KIND_ROLE = Qt::UserRole;
constexpr int NEGATED_ROLE = Qt::UserRole + 1;

} // namespace

InstructionPalette::InstructionPalette(QWidget* parent, const QString& root)
    : QFrame(parent), root_(root.isEmpty() ? install_root() : root)
{
    setObjectName(QStringLiteral("panel"));
    setMinimumWidth(245);
    setMaximumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    auto* title = new QLabel(QStringLiteral("INSTRUCCIONES"), this);
    title->setObjectName(QStringLiteral("section"));
    layout->addWidget(title);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("paletteSearch"));
    search_->setPlaceholderText(QStringLiteral("Buscar instrucción..."));
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("paletteTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setUniformRowHeights(true);
    layout->addWidget(tree_, 1);
    auto* hint =
        new QLabel(QStringLiteral("Doble clic para insertar en el Network seleccionado."), this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#687781;font-size:8pt;"));
    layout->addWidget(hint);

    _fill();
    connect(search_, &QLineEdit::textChanged, this, &InstructionPalette::_filter);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &InstructionPalette::_dbl);
}

void InstructionPalette::_fill()
{
    tree_->clear();
    const QDir icons(QDir(root_).filePath(QStringLiteral("resources/icons")));
    for (const PaletteGroup& group : InstructionSet::palette()) {
        auto* top = new QTreeWidgetItem(tree_, {group.title});
        top->setFlags(top->flags() & ~Qt::ItemIsSelectable);
        for (const PaletteEntry& entry : group.entries) {
            auto* item = new QTreeWidgetItem(top, {entry.label});
            item->setData(0, KIND_ROLE, entry.kind);
            item->setData(0, NEGATED_ROLE, entry.negated);
            const QString icon = icons.filePath(entry.kind.toLower() + QStringLiteral(".svg"));
            item->setIcon(0, studio_icon(icon));
            item->setToolTip(0, InstructionSet::palette_tooltip(entry.kind));
        }
        top->setExpanded(true);
    }
}

void InstructionPalette::_filter(const QString& text)
{
    const QString query = text.trimmed().toLower();
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree_->topLevelItem(g);
        bool any = false;
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* item = group->child(i);
            // The stored pair as text: "contact true".
            const QString pair = item->data(0, KIND_ROLE).toString().toLower() + QLatin1Char(' ') +
                                 (item->data(0, NEGATED_ROLE).toBool() ? QStringLiteral("true")
                                                                       : QStringLiteral("false"));
            const bool shown =
                query.isEmpty() || item->text(0).toLower().contains(query) || pair.contains(query);
            item->setHidden(!shown);
            any = any || shown;
        }
        group->setHidden(!any);
    }
}

void InstructionPalette::_dbl(QTreeWidgetItem* item, int)
{
    if (!item || !item->data(0, KIND_ROLE).isValid())
        return;
    Q_EMIT addRequested(item->data(0, KIND_ROLE).toString(), item->data(0, NEGATED_ROLE).toBool());
}

} // namespace kivo
