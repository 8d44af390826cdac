#include "app/board/virtual_board_widget.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

const QString LAMP_ON =
    QStringLiteral("background:#2fd05a;border:1px solid #1b7a35;border-radius:8px;min-width:16px;"
                   "max-width:16px;min-height:16px;max-height:16px;");
const QString LAMP_OFF =
    QStringLiteral("background:#e4e7ea;border:1px solid #9aa3ab;border-radius:8px;min-width:16px;"
                   "max-width:16px;min-height:16px;max-height:16px;");
const QString LAMP_LEVEL =
    QStringLiteral("background:#f2c230;border:1px solid #b07d00;border-radius:5px;min-width:10px;"
                   "max-width:10px;min-height:10px;max-height:10px;");
const QString LAMP_LEVEL_OFF =
    QStringLiteral("background:#e4e7ea;border:1px solid #9aa3ab;border-radius:5px;min-width:10px;"
                   "max-width:10px;min-height:10px;max-height:10px;");

QString area_text(const VirtualPinBinding& b)
{
    return b.tag.isEmpty() ? QStringLiteral("—") : QStringLiteral("%1  (%2)").arg(b.tag, b.area);
}

QString number(double value)
{
    return QString::number(value, 'f', value == static_cast<int>(value) ? 0 : 2);
}

} // namespace

VirtualBoardWidget::VirtualBoardWidget(const Project& project_, QWidget* parent)
    : QWidget(parent), project(project_)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Placa:")));
    board_select_ = new QComboBox(this);
    board_select_->setObjectName(QStringLiteral("boardSelect"));
    board_select_->setMinimumWidth(150);
    top->addWidget(board_select_, 1);
    start_btn_ = new QPushButton(QStringLiteral("Iniciar placa virtual"));
    start_btn_->setObjectName(QStringLiteral("boardStart"));
    stop_btn_ = new QPushButton(QStringLiteral("Detener"));
    stop_btn_->setObjectName(QStringLiteral("boardStop"));
    stop_btn_->setEnabled(false);
    layout->addLayout(top);
    // The buttons on a line of their own: the panel lives in a narrow dock.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_btn_);
    buttons->addWidget(stop_btn_);
    buttons->addStretch();
    layout->addLayout(buttons);
    // On a line of its own: the panel lives in a narrow dock beside the Ladder.
    state_label_ = new QLabel(QStringLiteral("Sin placa virtual en marcha."));
    state_label_->setObjectName(QStringLiteral("boardState"));
    state_label_->setWordWrap(true);
    layout->addWidget(state_label_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    pins_host_ = new QWidget;
    // Texts on the group boxes' own background; the lamps keep their colours.
    pins_host_->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    new QVBoxLayout(pins_host_); // digital pins above analog ones: the dock is narrow
    scroll->setWidget(pins_host_);
    layout->addWidget(scroll, 1);

    connect(start_btn_, &QPushButton::clicked, this, [this] { Q_EMIT startRequested(); });
    connect(stop_btn_, &QPushButton::clicked, this, [this] {
        if (!shown_.name.isEmpty())
            Q_EMIT stopRequested(shown_.name);
    });
    connect(board_select_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            show_board(board_select_->itemData(index).toString());
    });
    // The pin rows are drawn when the panel first shows (showEvent): most sessions never
    // open it.
}

VirtualBoardWidget::~VirtualBoardWidget() = default;

void VirtualBoardWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (stale())
        rebuild();
}

bool VirtualBoardWidget::stale() const
{
    const QString fqbn = shown_.fqbn.isEmpty() ? project.fqbn : shown_.fqbn;
    return drawn_variables_ != project.variables || drawn_fqbn_ != fqbn;
}

void VirtualBoardWidget::set_boards(const std::vector<StartedVirtualBoard>& boards)
{
    boards_ = boards;
    QString keep = shown_.name;
    bool still = false;
    {
        const QSignalBlocker block(board_select_);
        board_select_->clear();
        for (const StartedVirtualBoard& b : boards) {
            board_select_->addItem(QStringLiteral("%1 (%2)").arg(b.name, b.fqbn), b.name);
            still = still || b.name == keep;
        }
    }
    if (!still)
        keep = boards.empty() ? QString() : boards.back().name;
    show_board(keep);
}

void VirtualBoardWidget::show_board(const QString& name)
{
    StartedVirtualBoard found;
    for (const StartedVirtualBoard& b : boards_)
        if (b.name == name)
            found = b;
    {
        const QSignalBlocker block(board_select_);
        board_select_->setCurrentIndex(board_select_->findData(found.name));
    }
    stop_btn_->setEnabled(!found.name.isEmpty() && own_boards.contains(found.name));
    stop_btn_->setToolTip(!found.name.isEmpty() && !own_boards.contains(found.name)
                             ? QStringLiteral("Esta placa no la inició el estudio: detenla "
                                              "donde la iniciaste.")
                             : QString());
    if (found.name == shown_.name && (link_ || found.name.isEmpty()))
        return;
    link_.reset();
    shown_ = found;
    report_ = {};
    rebuild();
    if (shown_.name.isEmpty()) {
        state_label_->setText(QStringLiteral("Sin placa virtual en marcha."));
        return;
    }
    state_label_->setText(QStringLiteral("%1: conectando…").arg(shown_.name));
    link_ = std::make_unique<VirtualBoardLink>(shown_.control);
    connect(link_.get(), &VirtualBoardLink::reportRead, this,
            [this](const VirtualBoardReport& r) { apply(r); });
    link_->start();
}

const VirtualBoardWidget::PinRow* VirtualBoardWidget::row_for(const QString& tag) const
{
    for (const auto& r : rows_)
        if (!tag.isEmpty() && r->binding.tag == tag)
            return r.get();
    return nullptr;
}

void VirtualBoardWidget::send(const QString& command)
{
    if (link_)
        link_->send(command);
}

void VirtualBoardWidget::rebuild()
{
    const QString fqbn = shown_.fqbn.isEmpty() ? project.fqbn : shown_.fqbn;
    drawn_variables_ = project.variables;
    drawn_fqbn_ = fqbn;
    rows_.clear();
    QLayout* host = pins_host_->layout();
    while (QLayoutItem* item = host->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const VirtualBoardPinMap map(project, fqbn);
    auto* digital = new QGroupBox(QStringLiteral("Pines digitales"), pins_host_);
    auto* analog = new QGroupBox(QStringLiteral("Pines analógicos"), pins_host_);
    auto* dgrid = new QGridLayout(digital);
    auto* agrid = new QGridLayout(analog);
    for (QGridLayout* g : {dgrid, agrid}) {
        g->setVerticalSpacing(2);
        g->setColumnStretch(2, 1);
    }
    int drow = 0, arow = 0;
    for (const VirtualPinBinding& b : map.pins()) {
        if (b.channel >= 0)
            add_row(agrid, arow++, b);
        else
            add_row(dgrid, drow++, b);
    }
    dgrid->setRowStretch(drow, 1);
    agrid->setRowStretch(arow, 1);
    host->addWidget(digital);
    host->addWidget(analog);
    if (map.pins().empty())
        state_label_->setText(
            QStringLiteral("La placa %1 no tiene tabla de pines para la placa virtual.").arg(fqbn));
    if (report_.reachable)
        apply(report_);
}

void VirtualBoardWidget::add_row(QGridLayout* grid, int row, const VirtualPinBinding& binding)
{
    auto r = std::make_unique<PinRow>();
    r->binding = binding;
    PinRow* pr = r.get();
    QWidget* box = grid->parentWidget();
    auto* name = new QLabel(QStringLiteral("<b>%1</b>").arg(binding.label), box);
    grid->addWidget(name, row, 0);
    r->lamp = new QLabel(box);
    r->lamp->setStyleSheet(binding.kind == VirtualPinBinding::Lamp ? LAMP_OFF : LAMP_LEVEL_OFF);
    grid->addWidget(r->lamp, row, 1, Qt::AlignCenter);
    auto* tag = new QLabel(area_text(binding), box);
    if (!binding.variable.comment.isEmpty())
        tag->setToolTip(binding.variable.comment);
    grid->addWidget(tag, row, 2);
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    switch (binding.kind) {
    case VirtualPinBinding::Button: {
        r->press = new QPushButton(QStringLiteral("Pulsar"), box);
        r->press->setToolTip(binding.pull_up
                                 ? QStringLiteral("Pulsado: el pulsador lleva el pin a LOW")
                                 : QStringLiteral("Pulsado: el pulsador lleva el pin a HIGH"));
        r->toggle = new QToolButton(box);
        r->toggle->setText(QStringLiteral("Fijo"));
        r->toggle->setCheckable(true);
        r->toggle->setStyleSheet(
            QStringLiteral("QToolButton { background: white; border: 1px solid #9faab3; "
                           "padding: 5px 8px; }"
                           "QToolButton:checked { background: #cbe8f8; border-color: #538aae; "
                           "font-weight: 600; }"));
        r->toggle->setToolTip(QStringLiteral("Mantener pulsado"));
        auto drive = [this, pr] {
            send(pr->binding.press_command(pr->press->isDown() || pr->toggle->isChecked()));
        };
        connect(r->press, &QPushButton::pressed, this, drive);
        connect(r->press, &QPushButton::released, this, drive);
        connect(r->toggle, &QToolButton::toggled, this, drive);
        controls->addWidget(r->press);
        controls->addWidget(r->toggle);
        break;
    }
    case VirtualPinBinding::Analog:
        r->slider = new QSlider(Qt::Horizontal, box);
        r->slider->setRange(0, 1023);
        r->slider->setMinimumWidth(140);
        connect(r->slider, &QSlider::valueChanged, this,
                [this, pr](int v) { send(pr->binding.analog_command(v)); });
        controls->addWidget(r->slider, 1);
        break;
    case VirtualPinBinding::Pwm:
        r->duty = new QProgressBar(box);
        r->duty->setRange(0, 255);
        r->duty->setFormat(QStringLiteral("PWM %v"));
        r->duty->setMaximumHeight(18);
        controls->addWidget(r->duty, 1);
        break;
    default:
        break;
    }
    grid->addLayout(controls, row, 3);
    r->value = new QLabel(box);
    r->value->setMinimumWidth(90);
    grid->addWidget(r->value, row, 4);
    rows_.push_back(std::move(r));
}

void VirtualBoardWidget::apply(const VirtualBoardReport& report)
{
    if (stale()) {
        report_ = report;
        rebuild(); // applies the report again
        return;
    }
    report_ = report;
    if (!report.reachable) {
        state_label_->setText(QStringLiteral("%1: sin respuesta").arg(shown_.name));
        return;
    }
    const QString state = report.running              ? QStringLiteral("en marcha")
                          : report.firmware.isEmpty() ? QStringLiteral("sin programa")
                                                      : QStringLiteral("detenida");
    state_label_->setText(QStringLiteral("%1: %2 · arranques del firmware: %3 · %4 s")
                             .arg(shown_.name, state)
                             .arg(report.starts)
                             .arg(report.uptime_ms / 1000.0, 0, 'f', 1));
    for (const auto& r : rows_) {
        const VirtualPinBinding& b = r->binding;
        const VirtualBoardPin* pin = report.pin(b.pin);
        if (!pin)
            continue;
        switch (b.kind) {
        case VirtualPinBinding::Button:
        case VirtualPinBinding::Lamp: {
            r->lit = b.tag_state(pin->level);
            r->value->setText(QStringLiteral("%1 = %2").arg(
                pin->level ? QStringLiteral("HIGH") : QStringLiteral("LOW"),
                r->lit ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
            break;
        }
        case VirtualPinBinding::Analog: {
            const int counts =
                b.channel < static_cast<int>(report.analog.size()) ? report.analog[b.channel] : 0;
            r->lit = counts > 0;
            r->value->setText(
                QStringLiteral("%1 → %2").arg(counts).arg(number(b.scaled_value(counts))));
            break;
        }
        case VirtualPinBinding::Pwm: {
            const int duty = pin->duty >= 0 ? pin->duty : pin->level ? 255 : 0;
            r->lit = duty > 0;
            r->duty->setValue(duty);
            r->value->setText(QStringLiteral("%1 %").arg(duty * 100 / 255));
            break;
        }
        case VirtualPinBinding::Free:
            r->lit = pin->level != 0;
            r->value->setText(pin->mode == QLatin1String("OUTPUT")
                                  ? (pin->duty >= 0 ? QStringLiteral("PWM %1").arg(pin->duty)
                                                    : QStringLiteral("salida"))
                                  : QString());
            break;
        }
        if (b.kind == VirtualPinBinding::Lamp)
            r->lamp->setStyleSheet(r->lit ? LAMP_ON : LAMP_OFF);
        else
            r->lamp->setStyleSheet(r->lit ? LAMP_LEVEL : LAMP_LEVEL_OFF);
    }
}

} // namespace kivo
