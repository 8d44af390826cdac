// The main window's use of the core services: sketch preview, tag synchroniser, cross
// references and the known boards.

#include "app/main_window.h"

#include "core/codegen/arduino_code_generator.h"

#include <QPlainTextEdit>

#include <typeinfo>

namespace kivo {

void MainWindow::regenerate()
{
    try {
        ArduinoCodeGenerator generator(project);
        generated->setPlainText(generator.generate());
    } catch (const CodegenError& error) {
        generated->setPlainText(QStringLiteral("ERROR GENERANDO:\n%1\n\n%2")
                                    .arg(error.message(),
                                         QStringLiteral("CodegenError en ArduinoCodeGenerator::"
                                                        "generate: ") +
                                             error.message()));
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        generated->setPlainText(
            QStringLiteral("ERROR GENERANDO:\n%1\n\n%2")
                .arg(text, QStringLiteral("%1 en ArduinoCodeGenerator::generate: %2")
                               .arg(QString::fromLatin1(typeid(error).name()), text)));
    }
}

QPair<QStringList, QStringList> MainWindow::_run_synchronizer()
{
    // The logic tag synchroniser is not part of the build yet: nothing is created.
    return {};
}

int MainWindow::_count_calls(const QString& name) const
{
    int calls = 0;
    auto count = [&](const std::vector<LadderRung>& rungs) {
        for (const LadderRung& rung : rungs)
            for (const LadderElement& element : rung.elements) {
                const QString kind = element.kind.toUpper();
                if ((kind == QLatin1String("CALL_SUB") || kind == QLatin1String("CALL_ST")) &&
                    element.symbol.trimmed() == name)
                    ++calls;
            }
    };
    count(project.ladder);
    for (const LadderSubroutine& sub : project.subroutines)
        count(sub.rungs);
    return calls;
}

QList<QPair<QString, QString>> MainWindow::common_boards()
{
    return {
        {QStringLiteral("Arduino Uno"), QStringLiteral("arduino:avr:uno")},
        {QStringLiteral("Arduino Nano"), QStringLiteral("arduino:avr:nano")},
        {QStringLiteral("Arduino Mega 2560"), QStringLiteral("arduino:avr:mega")},
        {QStringLiteral("Arduino Leonardo"), QStringLiteral("arduino:avr:leonardo")},
        {QStringLiteral("Arduino Uno R4 Minima"), QStringLiteral("arduino:renesas_uno:minima")},
        {QStringLiteral("Arduino Uno R4 WiFi"), QStringLiteral("arduino:renesas_uno:unor4wifi")},
        {QStringLiteral("Arduino Nano Every"), QStringLiteral("arduino:megaavr:nona4809")},
        {QStringLiteral("Arduino MKR WiFi 1010"), QStringLiteral("arduino:samd:mkrwifi1010")},
        {QStringLiteral("ESP32 Dev Module"), QStringLiteral("esp32:esp32:esp32")},
        {QStringLiteral("ESP32-S3 Dev Module"), QStringLiteral("esp32:esp32:esp32s3")},
        {QStringLiteral("ESP8266 Generic"), QStringLiteral("esp8266:esp8266:generic")},
        {QStringLiteral("Raspberry Pi Pico"), QStringLiteral("rp2040:rp2040:rpipico")},
    };
}

} // namespace kivo
