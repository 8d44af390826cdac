#include "app/tags/cross_reference_dialog.h"

#include "app/display_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivo {

namespace {

const QColor WRITE_BACKGROUND(0xff, 0xf4, 0xdf);
const QColor INSTANCE_BACKGROUND(0xee, 0xf4, 0xfa);

} // namespace

CrossReferenceDialog::CrossReferenceDialog(const Project& project, Navigate navigate,
                                           QWidget* parent)
    : QDialog(parent), project_(project), navigate_(std::move(navigate))
{
    setWindowTitle(QStringLiteral("Referencias cruzadas"));
    resize(1080, 620);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("REFERENCIAS CRUZADAS"));
    title->setObjectName(QStringLiteral("section"));
    top->addWidget(title);
    search = new QLineEdit;
    search->setObjectName(QStringLiteral("xrefSearch"));
    search->setPlaceholderText(QStringLiteral("Buscar tag, temporizador, contador, bloque..."));
    search->setClearButtonEnabled(true);
    top->addWidget(search, 1);
    writes_only = new QCheckBox(QStringLiteral("Sólo escrituras"));
    writes_only->setObjectName(QStringLiteral("xrefWritesOnly"));
    multiple_only = new QCheckBox(QStringLiteral("Sólo escrituras múltiples"));
    multiple_only->setObjectName(QStringLiteral("xrefMultipleOnly"));
    top->addWidget(writes_only);
    top->addWidget(multiple_only);
    layout->addLayout(top);

    summary = new QLabel;
    summary->setObjectName(QStringLiteral("xrefSummary"));
    summary->setStyleSheet(QStringLiteral("color:#5f6e77;"));
    layout->addWidget(summary);

    table = new QTableWidget(0, 6);
    table->setObjectName(QStringLiteral("xrefTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Símbolo"), QStringLiteral("Acceso"),
                                      QStringLiteral("Bloque / rutina"),
                                      QStringLiteral("Network / línea"),
                                      QStringLiteral("Instrucción"), QStringLiteral("Detalle")});
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    layout->addWidget(table, 1);

    auto* hint = new QLabel(QStringLiteral("R = lectura · W = escritura · INSTANCE = instancia IEC "
                                           "· CALL = llamada. Doble clic para navegar al uso "
                                           "cuando corresponde."));
    hint->setStyleSheet(QStringLiteral("color:#687781;"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    connect(search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(writes_only, &QCheckBox::stateChanged, this, [this] { refresh(); });
    connect(multiple_only, &QCheckBox::stateChanged, this, [this] { refresh(); });
    connect(table, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int /*column*/) { _activate(row); });

    refresh();
}

void CrossReferenceDialog::refresh()
{
    const CrossReferenceAnalyzer analyzer(project_);
    const std::vector<CrossReference> index = analyzer.references();
    const std::vector<DestructiveWrite> multiple = analyzer.destructive_writes();
    CrossReferenceFilter filter;
    filter.writes_only = writes_only->isChecked();
    filter.multiple_writes_only = multiple_only->isChecked();
    filter.query = search->text();
    shown_ = filter.apply(index, multiple);

    table->setUpdatesEnabled(false);
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(shown_.size()));
    for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
        const CrossReference& r = shown_[static_cast<size_t>(row)];
        const QString cells[] = {r.symbol, r.access, r.block, r.network, r.kind, r.detail};
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(shown_text(cells[c]));
            if (r.access == QLatin1String("W"))
                item->setBackground(WRITE_BACKGROUND);
            else if (r.access == QLatin1String("INSTANCE"))
                item->setBackground(INSTANCE_BACKGROUND);
            table->setItem(row, c, item);
        }
    }
    table->setUpdatesEnabled(true);
    summary->setText(cross_reference_summary(static_cast<qsizetype>(index.size()),
                                             static_cast<qsizetype>(multiple.size()),
                                             static_cast<qsizetype>(shown_.size())));
}

void CrossReferenceDialog::_activate(int row)
{
    if (row < 0 || row >= static_cast<int>(shown_.size()))
        return;
    const CrossReference record = shown_[static_cast<size_t>(row)];
    if (navigate_)
        navigate_(record);
    accept();
}

} // namespace kivo
