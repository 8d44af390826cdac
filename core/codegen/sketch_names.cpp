#include "core/codegen/sketch_names.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>

// The name list is a resource of the static core library; its initialiser must be referenced
// from outside any namespace so that the linker keeps it.
static void init_names_resource()
{
    Q_INIT_RESOURCE(arduino_names);
}

namespace kivo {

namespace {

// Keywords and alternative tokens of C++20, and names of the Arduino API that a variable may
// hide without an error at its declaration but that later code (the user's, a library's)
// still means as the original.
const char* const LANGUAGE_NAMES =
    "alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t "
    "char16_t char32_t class compl concept const consteval constexpr constinit const_cast "
    "continue co_await co_return co_yield decltype default delete do double dynamic_cast else "
    "enum explicit export extern false float for friend goto if inline int long mutable "
    "namespace new noexcept not not_eq nullptr operator or or_eq private protected public "
    "register reinterpret_cast requires return short signed sizeof static static_assert "
    "static_cast struct switch template this thread_local throw true try typedef typeid "
    "typename union unsigned using virtual void volatile wchar_t while xor xor_eq "
    "String Print Printable Stream HardwareSerial Serial_ Client Server Udp IPAddress "
    "setup loop main init initVariant yield serialEvent";

// Names the generated sketch itself declares besides those with its own prefixes.
const char* const SKETCH_NAMES = "plcScan lastScan";

// Name -> the boards it breaks on ("u" Uno/Nano, "m" Mega 2560, "l" Leonardo).
QHash<QString, QString> load_names()
{
    const QString ALL = QStringLiteral("uml");
    QHash<QString, QString> names;
    for (const QString& n : QString::fromLatin1(LANGUAGE_NAMES).split(QLatin1Char(' ')))
        names.insert(n, ALL);
    init_names_resource();
    QFile file(QStringLiteral(":/kivo/codegen/arduino_names.txt"));
    // Compiled in; without it the check would pass every clash.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("arduino_names.txt missing from the core library's resources");
    {
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.front().isEmpty() || fields.front().startsWith('#'))
                continue;
            QString& boards = names[QString::fromLatin1(fields.front())];
            boards += fields.size() > 1 ? QString::fromLatin1(fields[1]) : ALL;
        }
    }
    return names;
}

bool ascii_letter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The characters of `name` outside ASCII letters, digits and '_', each once, for the message.
QString foreign_characters(const QString& name)
{
    QString out;
    for (const uint u : name.toUcs4()) {
        const char32_t point = u;
        const QString c = u < 0x20 || u == 0x7F ? QStringLiteral("(control)")
                          : u == ' '            ? QStringLiteral("(espacio)")
                                                : QString::fromUcs4(&point, 1);
        const bool allowed =
            u < 0x80 && (ascii_letter(QChar(u)) || ascii_digit(QChar(u)) || u == '_');
        if (!allowed && !out.split(QLatin1Char(' ')).contains(c))
            out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + c;
    }
    return out;
}

// The board letter of the name list for a board, or nothing for a board it does not know.
QChar board_letter(const QString& fqbn)
{
    const QString board = fqbn.section(QLatin1Char(':'), 0, 2);
    if (board == QLatin1String("arduino:avr:uno") || board == QLatin1String("arduino:avr:nano"))
        return QLatin1Char('u');
    if (board == QLatin1String("arduino:avr:mega"))
        return QLatin1Char('m');
    if (board == QLatin1String("arduino:avr:leonardo"))
        return QLatin1Char('l');
    return QChar();
}

} // namespace

bool SketchNames::is_reserved(const QString& name, const QString& fqbn)
{
    static const QHash<QString, QString> names = load_names();
    const auto it = names.constFind(name);
    if (it == names.constEnd())
        return false;
    const QChar letter = board_letter(fqbn);
    return letter.isNull() || it->contains(letter);
}

QString SketchNames::problem(const QString& name, const QString& fqbn)
{
    if (name.isEmpty())
        return QStringLiteral("el nombre está vacío");
    const QString foreign = foreign_characters(name);
    if (!foreign.isEmpty()) {
        const bool non_ascii =
            std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() >= 0x80; });
        return non_ascii
                   ? QStringLiteral("el nombre lleva caracteres que el compilador de Arduino no "
                                    "acepta en un identificador (%1); usa sólo letras sin tilde "
                                    "ni ñ, dígitos y '_'")
                         .arg(foreign)
                   : QStringLiteral("el nombre no es un identificador C++ (caracteres no "
                                    "permitidos: %1); usa sólo letras, dígitos y '_'")
                         .arg(foreign);
    }
    if (ascii_digit(name.front()))
        return QStringLiteral("el nombre empieza por un dígito; un identificador C++ debe "
                              "empezar por una letra o '_'");
    // Reserved to the compiler and its library in C++, and prefixes of the sketch's own code.
    if (name.startsWith(QLatin1Char('_')) || name.contains(QLatin1String("__")))
        return QStringLiteral("los nombres que empiezan por '_' o llevan '__' están reservados "
                              "al compilador");
    if (name.startsWith(QLatin1String("KIVO_")) || name.startsWith(QLatin1String("KivoHmi")) ||
        name == QLatin1String("KivoTag") ||
        QString::fromLatin1(SKETCH_NAMES).split(QLatin1Char(' ')).contains(name))
        return QStringLiteral("el nombre choca con un nombre que declara el propio sketch "
                              "generado");
    if (is_reserved(name, fqbn))
        return QStringLiteral("el nombre choca con un nombre de Arduino/C++ (%1); "
                              "cámbialo, por ejemplo a %1_1")
            .arg(name);
    return QString();
}

} // namespace kivo
