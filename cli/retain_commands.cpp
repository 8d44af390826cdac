// Retentive memory: the record layout of a project, the estimated EEPROM life, and what a
// board would find in an EEPROM image at start-up.

#include "cli/command.h"
#include "core/model/json.h"
#include "core/retain/retain_layout.h"

#include <QFile>

namespace kivo::cli {

namespace {

// Reports how a project's retentive values are laid out in EEPROM, how long the EEPROM should last
// and, if an image file is given, what that image holds. The layout is worked out once and then
// handed to the life, warning and decoding calls, so the parts of the report agree with each
// other. The same results are printed either as JSON or as text. Errors in the retentive setup do
// not cut the report short: they are listed in it and turn the exit code into 1.
QString hex32(std::uint32_t v)
{
    // The width of 8 with a zero fill keeps leading zeros, so 0x1a2b is printed as 0x00001a2b.
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

// Asks reset_reason only about states other than Loaded. The text report calls this just for an
// image that did not load, so the word "loaded" appears only in the JSON output.
QString state_word(retain::ImageState state)
{
    return state == retain::ImageState::Loaded ? QStringLiteral("loaded")
                                               : retain::reset_reason(state);
}

int run_retain_info(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc retain-info IN.kivoplc [--eeprom FILE] "
                                         "[--json]");
    bool json = false;
    QString eeprom_path;
    QStringList positional;
    // An index loop, because --eeprom also consumes the argument after it. With "--eeprom a.bin
    // p.kivoplc", i moves from 0 to 1 to take a.bin, and the loop goes on at 2 with the project
    // file.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--json")) {
            json = true;
        } else if (a == QLatin1String("--eeprom")) {
            if (i + 1 >= args.size())
                return fail(io,
                            QStringLiteral("retain-info: --eeprom needs a file (%1)").arg(usage));
            eeprom_path = args[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            // This test has to follow the known options, which start with "--" too and would
            // otherwise be refused here.
            return fail(io, QStringLiteral("retain-info: unknown option '%1' (%2)").arg(a, usage));
        } else {
            positional << a;
        }
    }
    if (positional.size() != 1)
        return fail(io, QStringLiteral("retain-info: expected one project file (%1)").arg(usage));
    const std::optional<Project> project =
        load_project(QStringLiteral("retain-info"), positional[0], io);
    if (!project)
        return 1;

    // The optional tells "no image asked for" from "the image file is empty": an empty file still
    // gives a set value and is decoded below.
    std::optional<QByteArray> eeprom;
    if (!eeprom_path.isEmpty()) {
        QFile f(eeprom_path);
        if (!f.open(QIODevice::ReadOnly))
            return fail(io,
                        QStringLiteral("retain-info: %1: %2").arg(eeprom_path, f.errorString()));
        eeprom = f.readAll();
    }

    const retain::RetainLayout layout = retain::layout_of(*project);
    const QStringList errors = retain::retain_errors(*project);
    const QString life = retain::life_text(layout);
    const QString warning = retain::life_warning(layout);
    // Set only when an image was read; both output forms test it before they print an EEPROM
    // section.
    std::optional<retain::DecodedImage> image;
    if (eeprom)
        image = retain::decode_image(layout, *eeprom);

    if (json) {
        JsonArray items;
        for (const retain::RetainItem& item : layout.items) {
            JsonObject o;
            o.insert(QStringLiteral("name"), item.name);
            o.insert(QStringLiteral("type"), item.data_type);
            o.insert(QStringLiteral("offset"), static_cast<std::int64_t>(item.offset));
            o.insert(QStringLiteral("size"), static_cast<std::int64_t>(item.size));
            items.push_back(std::move(o));
        }
        JsonObject root;
        root.insert(QStringLiteral("items"), std::move(items));
        root.insert(QStringLiteral("hash"), hex32(layout.hash));
        root.insert(QStringLiteral("data_size"), static_cast<std::int64_t>(layout.data_size));
        root.insert(QStringLiteral("record_size"), static_cast<std::int64_t>(layout.record_size));
        root.insert(QStringLiteral("eeprom_size"), static_cast<std::int64_t>(layout.eeprom_size));
        root.insert(QStringLiteral("slots"), static_cast<std::int64_t>(layout.slots));
        root.insert(QStringLiteral("interval_s"), static_cast<std::int64_t>(layout.interval_s));
        const std::optional<double> years = retain::eeprom_life_years(layout);
        // The key is written even when no life can be given, with a default JsonValue in place of
        // the number, so readers can count on finding it.
        root.insert(QStringLiteral("life_years"), years ? JsonValue(*years) : JsonValue());
        root.insert(QStringLiteral("life"), life);
        root.insert(QStringLiteral("warning"), warning);
        JsonArray error_list;
        for (const QString& e : errors)
            error_list.emplace_back(e);
        root.insert(QStringLiteral("errors"), std::move(error_list));
        // Without --eeprom the "eeprom" key is left out altogether.
        if (image) {
            JsonObject e;
            e.insert(QStringLiteral("state"), state_word(image->state));
            e.insert(QStringLiteral("slot"), static_cast<std::int64_t>(image->slot));
            e.insert(QStringLiteral("sequence"), static_cast<std::int64_t>(image->sequence));
            JsonObject values;
            // Values are decoded here whatever the image state is, so a reader of the JSON must
            // check "state" before relying on them. Items with no decoded value are left out.
            const QHash<QString, QString> decoded = retain::decode_values(layout, image->data);
            for (const retain::RetainItem& item : layout.items)
                if (decoded.contains(item.name))
                    values.insert(item.name, decoded.value(item.name));
            e.insert(QStringLiteral("values"), std::move(values));
            root.insert(QStringLiteral("eeprom"), std::move(e));
        }
        io.out << QString::fromUtf8(write_json_pretty(root)) << "\n";
        // Returning here keeps the text report out of the JSON output. The exit code follows the
        // same rule as the text form, so a result of 1 can come with a complete JSON document.
        return errors.isEmpty() ? 0 : 1;
    }

    // An empty layout skips the table, the life and the warning, but errors and the image result
    // are still printed below.
    if (layout.empty()) {
        io.out << "Sin valores retentivos: la EEPROM no se usa.\n";
    } else {
        // Each arg() call fills the lowest marker still left, so the calls must stay in the order
        // of %1 to %4.
        io.out << QStringLiteral("Memoria retentiva: %1 valores, registro de %2 bytes (%3 de "
                                 "datos), disposición %4\n")
                      .arg(layout.items.size())
                      .arg(layout.record_size)
                      .arg(layout.data_size)
                      .arg(hex32(layout.hash));
        io.out << QStringLiteral("Placa %1: EEPROM de %2 bytes, %3 registros en anillo, una "
                                 "escritura como mucho cada %4 s\n")
                      .arg(one_line(project->fqbn))
                      .arg(layout.eeprom_size)
                      .arg(layout.slots)
                      .arg(layout.interval_s);
        io.out << "Offset\tBytes\tTipo\tValor\n";
        for (const retain::RetainItem& item : layout.items)
            io.out << item.offset << '\t' << item.size << '\t' << one_line(item.data_type) << '\t'
                   << one_line(item.name) << "\n";
        if (!life.isEmpty())
            io.out << life << "\n";
        if (!warning.isEmpty())
            io.out << "[AVISO] " << warning << "\n";
    }
    for (const QString& e : errors)
        io.out << "[ERROR] " << one_line(e) << "\n";
    if (image) {
        // Unlike the JSON form, values are decoded only for a loaded record; for other states the
        // reason is printed instead.
        if (image->state == retain::ImageState::Loaded) {
            io.out << QStringLiteral("EEPROM: registro %1 en el slot %2; al arrancar se cargan:\n")
                          .arg(image->sequence)
                          .arg(image->slot);
            const QHash<QString, QString> decoded = retain::decode_values(layout, image->data);
            // Walking layout.items keeps the order of the table above, which a QHash would not. A
            // name missing from the hash prints as an empty value.
            for (const retain::RetainItem& item : layout.items)
                io.out << "  " << one_line(item.name) << " = " << decoded.value(item.name) << "\n";
        } else {
            io.out << QStringLiteral("EEPROM: ningún registro válido (%1); al arrancar se usan "
                                     "los valores iniciales.\n")
                          .arg(state_word(image->state));
        }
    }
    return errors.isEmpty() ? 0 : 1;
}

const Registrar retain_info_command(
    {QStringLiteral("retain-info"),
     QStringLiteral("retain-info IN.kivoplc [--eeprom FILE] [--json]"),
     QStringLiteral("show the retentive layout, the EEPROM life and what an EEPROM image holds"),
     &run_retain_info, 42});

} // namespace

} // namespace kivo::cli
