#include "app/hardware/device_strip.h"

#include "app/document/online_session.h"
#include "app/hardware/editable_combo.h"
#include "app/studio_actions.h"
#include "core/toolchain/device_entries.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

namespace kivo {

DeviceStrip::DeviceStrip(const StudioContext& context, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("topDevice"));
    auto* strip = new QHBoxLayout(this);
    strip->setContentsMargins(10, 5, 10, 5);
    auto* logo = new QLabel;
    const QPixmap logo_image(
        QDir(context.root).filePath(QStringLiteral("resources/branding/kivo_corporate_logo.png")));
    if (!logo_image.isNull()) {
        logo->setPixmap(logo_image.scaledToHeight(34, Qt::SmoothTransformation));
        logo->setToolTip(QStringLiteral("KIVO PLC — ingeniería Arduino PLC"));
    } else {
        logo->setText(QStringLiteral("KIVO PLC"));
        logo->setStyleSheet(
            QStringLiteral("font-weight:800;color:#0a618a;font-size:11pt;padding-right:10px"));
    }
    strip->addWidget(logo);
    strip->addSpacing(6);
    auto* cpu_label = new QLabel(QStringLiteral("CPU"));
    cpu_label->setObjectName(QStringLiteral("deviceTitle"));
    strip->addWidget(cpu_label);
    board_ = new QComboBox(this);
    board_->setObjectName(QStringLiteral("stripBoard"));
    make_editable(board_);
    board_->setMinimumWidth(340);
    // Narrowed beside a dock, the list shows the start of the board's name ("Arduino Uno — …"),
    // not the tail of its FQBN where the cursor of a set text would leave it.
    connect(board_->lineEdit(), &QLineEdit::textChanged, board_, [this] {
        if (!board_->lineEdit()->hasFocus())
            board_->lineEdit()->setCursorPosition(0);
    });
    strip->addWidget(board_);
    auto* port_label = new QLabel(QStringLiteral("PUERTO"));
    port_label->setObjectName(QStringLiteral("deviceTitle"));
    strip->addWidget(port_label);
    port_ = new QComboBox(this);
    port_->setObjectName(QStringLiteral("stripPort"));
    make_editable(port_);
    port_->setMinimumWidth(210);
    strip->addWidget(port_);
    auto* refresh = new QPushButton(QStringLiteral("↻ Hardware"));
    refresh->setObjectName(QStringLiteral("stripRefresh"));
    strip->addWidget(refresh);
    strip->addStretch();
    xref_ = new QPushButton(QStringLiteral("Referencias cruzadas"));
    xref_->setObjectName(QStringLiteral("stripXref"));
    strip->addWidget(xref_);
    online_ = new QPushButton(QStringLiteral("▶ ONLINE"));
    online_->setObjectName(QStringLiteral("primary"));
    strip->addWidget(online_);
    badge_ = new QLabel(QStringLiteral("OFFLINE"));
    badge_->setObjectName(QStringLiteral("onlineBadge"));
    badge_->setStyleSheet(QStringLiteral("font-weight:700;color:#8a3232"));
    strip->addWidget(badge_);

    StudioActions& actions = context.actions;
    connect(refresh, &QPushButton::clicked, this,
            [&actions] { actions.trigger(QStringLiteral("plc.refresh_hardware")); });
    connect(xref_, &QPushButton::clicked, this,
            [&actions] { actions.trigger(QStringLiteral("tags.xref")); });
    connect(online_, &QPushButton::clicked, this,
            [&actions] { actions.trigger(QStringLiteral("plc.online")); });
    for (QComboBox* box : {board_, port_}) {
        connect(box, &QComboBox::currentIndexChanged, this, &DeviceStrip::deviceEdited);
        connect(box, &QComboBox::editTextChanged, this, &DeviceStrip::deviceEdited);
    }
    connect(&context.session, &OnlineSession::onlineChanged, this,
            [this](bool online) { online_changed(online); });
}

QString DeviceStrip::fqbn() const
{
    return fqbn_from_entry(board_->currentText(), board_->currentData().toString());
}

QString DeviceStrip::port() const
{
    return port_from_entry(port_->currentText(), port_->currentData().toString());
}

void DeviceStrip::show_project(const Project& project)
{
    const QSignalBlocker board_block(board_);
    const QSignalBlocker port_block(port_);
    board_->clear();
    for (const BoardEntry& board : ArduinoCLI::COMMON_BOARDS)
        board_->addItem(device_entry_text(board.name, board.fqbn), board.fqbn);
    const int index = board_->findData(project.fqbn);
    if (index >= 0)
        board_->setCurrentIndex(index);
    else
        board_->setEditText(project.fqbn);
    port_->clear();
    port_->addItem(project.port, project.port);
    port_->setCurrentText(project.port);
}

void DeviceStrip::choose(const QString& fqbn, const QString& port)
{
    const QSignalBlocker b1(board_), b2(port_);
    const int board_index = board_->findData(fqbn);
    if (board_index >= 0)
        board_->setCurrentIndex(board_index);
    else
        // An FQBN typed into the hardware panel shows here as typed; keeping the strip's
        // entry would make the next build, which reads the strip, use another board.
        board_->setEditText(fqbn);
    const int port_index = port_->findData(port);
    if (port_index >= 0)
        port_->setCurrentIndex(port_index);
}

void DeviceStrip::show_ports(const std::vector<SerialPortRecord>& ports, const QString& keep)
{
    const QSignalBlocker block(port_);
    port_->clear();
    for (const SerialPortRecord& p : ports)
        port_->addItem(device_entry_text(p.device, p.description), p.device);
    if (!keep.isEmpty()) {
        int index = port_->findData(keep);
        if (index < 0) {
            port_->addItem(keep, keep);
            index = port_->count() - 1;
        }
        port_->setCurrentIndex(index);
    } else {
        // No board found: no port chosen for the user (a built-in UART would only make the
        // upload wait for an answer that never comes).
        port_->setCurrentIndex(-1);
        port_->clearEditText();
    }
}

void DeviceStrip::add_boards(const std::vector<BoardEntry>& boards)
{
    const QSignalBlocker block(board_);
    for (const BoardEntry& board : boards)
        if (board_->findData(board.fqbn) < 0)
            board_->addItem(device_entry_text(board.name, board.fqbn), board.fqbn);
}

void DeviceStrip::set_narrow(bool narrow)
{
    board_->setMinimumWidth(narrow ? 150 : 340);
    board_->lineEdit()->setCursorPosition(0);
    port_->setMinimumWidth(narrow ? 120 : 210);
    xref_->setVisible(!narrow);
}

void DeviceStrip::online_changed(bool online)
{
    if (online) {
        badge_->setText(QStringLiteral("ONLINE"));
        badge_->setStyleSheet(QStringLiteral("font-weight:800;color:#11823b"));
        online_->setText(QStringLiteral("■ OFFLINE"));
    } else {
        badge_->setText(QStringLiteral("OFFLINE"));
        badge_->setStyleSheet(QStringLiteral("font-weight:700;color:#8a3232"));
        online_->setText(QStringLiteral("▶ ONLINE"));
    }
}

} // namespace kivo
