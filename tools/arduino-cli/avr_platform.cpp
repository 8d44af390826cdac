#include "tools/arduino-cli/avr_platform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace kivo::standin {

std::optional<Fqbn> Fqbn::parse(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() < 3 || parts.size() > 4)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (parts[i].isEmpty())
            return std::nullopt;
    Fqbn f{parts[0], parts[1], parts[2], {}};
    if (parts.size() == 4) {
        for (const QString& opt : parts[3].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const int eq = opt.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return std::nullopt;
            f.options.insert(opt.left(eq), opt.mid(eq + 1));
        }
    }
    return f;
}

std::optional<AvrPlatform> AvrPlatform::load()
{
    AvrPlatform p;
    const QDir folder(
        QDir(QString::fromLatin1(HARDWARE_DIR)).filePath(QStringLiteral("arduino/avr")));
    QFile file(folder.filePath(QStringLiteral("boards.txt")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        p.props_.insert(key, line.mid(eq + 1));
        const QStringList parts = key.split(QLatin1Char('.'));
        if (parts.size() == 4 && parts[1] == QLatin1String("menu"))
            p.menus_[parts[0]].append({parts[2], parts[3]});
        if (key.endsWith(QLatin1String(".name")) && key.count(QLatin1Char('.')) == 1)
            p.ids_.append(key.left(key.size() - 5));
    }
    p.version_ = QString::fromLatin1(VERSION);
    QFile platform(folder.filePath(QStringLiteral("platform.txt")));
    if (platform.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QRegularExpression re(QStringLiteral("^version=(\\S+)"),
                                    QRegularExpression::MultilineOption);
        const auto m = re.match(QString::fromUtf8(platform.readAll()));
        if (m.hasMatch())
            p.version_ = m.captured(1);
    }
    return p;
}

QMap<QString, QString> AvrPlatform::menu_choices(const Fqbn& fqbn) const
{
    QMap<QString, QString> chosen = fqbn.options;
    for (const auto& [menu, option] : menus_.value(fqbn.board))
        if (!chosen.contains(menu))
            chosen.insert(menu, option);
    return chosen;
}

bool AvrPlatform::valid_options(const Fqbn& fqbn) const
{
    const auto menus = menus_.value(fqbn.board);
    for (auto it = fqbn.options.constBegin(); it != fqbn.options.constEnd(); ++it)
        if (!menus.contains(QPair<QString, QString>(it.key(), it.value())))
            return false;
    return true;
}

QString AvrPlatform::full_fqbn(const Fqbn& fqbn) const
{
    const QMap<QString, QString> chosen = menu_choices(fqbn);
    if (chosen.isEmpty())
        return fqbn.base();
    QStringList options;
    for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it)
        options << it.key() + QLatin1Char('=') + it.value();
    return fqbn.base() + QLatin1Char(':') + options.join(QLatin1Char(','));
}

QString AvrPlatform::property(const Fqbn& fqbn, const QString& key) const
{
    const QString menu_prefix = fqbn.board + QStringLiteral(".menu.");
    const QMap<QString, QString> chosen = menu_choices(fqbn);
    for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it) {
        const QString k =
            menu_prefix + it.key() + QLatin1Char('.') + it.value() + QLatin1Char('.') + key;
        if (props_.contains(k))
            return props_.value(k);
    }
    return props_.value(fqbn.board + QLatin1Char('.') + key);
}

QStringList AvrPlatform::boards_for_usb(const QString& vid, const QString& pid) const
{
    QStringList found;
    if (vid.isEmpty() || pid.isEmpty())
        return found;
    const QString v = QStringLiteral("0x") + vid.toLower();
    const QString p = QStringLiteral("0x") + pid.toLower();
    for (const QString& id : ids_) {
        for (int i = 0; i < 16; ++i) {
            const QString bv = props_.value(QStringLiteral("%1.vid.%2").arg(id).arg(i)).toLower();
            const QString bp = props_.value(QStringLiteral("%1.pid.%2").arg(id).arg(i)).toLower();
            if (bv.isEmpty())
                break;
            if (bv == v && bp == p) {
                found.append(id);
                break;
            }
        }
    }
    return found;
}

} // namespace kivo::standin
