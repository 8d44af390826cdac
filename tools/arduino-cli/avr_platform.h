#pragma once

// The arduino:avr platform as Debian installs it: boards.txt and the folders arduino-builder
// needs.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kivo::standin {

struct Fqbn
{
    QString vendor, arch, board;
    QMap<QString, QString> options; // menu choices, "cpu=atmega328old"

    static std::optional<Fqbn> parse(const QString& text);
    QString platform() const { return vendor + QLatin1Char(':') + arch; }
    QString base() const { return platform() + QLatin1Char(':') + board; }
};

class AvrPlatform
{
public:
    static constexpr const char* HARDWARE_DIR = "/usr/share/arduino/hardware";
    static constexpr const char* BUILDER_DIR = "/usr/share/arduino-builder";
    static constexpr const char* VERSION = "1.8.6";

    // Reads boards.txt; absent when the AVR core is not installed.
    static std::optional<AvrPlatform> load();

    bool has_board(const QString& id) const { return ids_.contains(id); }
    QString board_name(const QString& id) const
    {
        return props_.value(id + QStringLiteral(".name"));
    }

    // The menu choices of the FQBN completed with each menu's default (its first entry in
    // boards.txt), as the real tool does: "arduino:avr:nano" -> {cpu: atmega328}.
    QMap<QString, QString> menu_choices(const Fqbn& fqbn) const;
    // Every option of the FQBN names a menu of its board and one of that menu's entries.
    bool valid_options(const Fqbn& fqbn) const;
    // The FQBN with every menu choice spelled out; arduino-builder needs them.
    QString full_fqbn(const Fqbn& fqbn) const;
    // A board property with the menu choices applied.
    QString property(const Fqbn& fqbn, const QString& key) const;

    // Boards whose vid/pid lists hold this USB id ("2341", "0043", compared without case).
    QStringList boards_for_usb(const QString& vid, const QString& pid) const;

    QString core_version() const { return version_; }

private:
    QString version_;
    QStringList ids_;
    QMap<QString, QString> props_;
    QMap<QString, QList<QPair<QString, QString>>> menus_; // board -> (menu, option), file order
};

} // namespace kivo::standin
