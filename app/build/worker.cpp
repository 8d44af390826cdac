/*
 * Runs a stored job and turns its outcome into Qt signals. The callback given to the job records
 * each text in streamed_ as it emits it, and that record later separates text already shown from
 * text still to show. Exceptions become a FAILED result instead of leaving run().
 */
#include "app/build/worker.h"

#include "core/toolchain/streamed_output.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace kivo {

namespace {

// Turns a mangled name such as St13runtime_error into std::runtime_error, and falls back to the
// raw name when demangling fails. The demangler allocates with malloc, hence std::free as the
// deleter.
QString type_name(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type.name());
}

} // namespace

Worker::Worker(Job job, QObject* parent) : QObject(parent), fn(std::move(job)) {}

void Worker::run()
{
    streamed_.clear();
    const ArduinoCLI::LineCallback callback = [this](const QString& text) {
        streamed_ << text;
        Q_EMIT line(text);
    };
    ToolResult result;
    try {
        result = fn(callback);
    } catch (const std::exception& error) {
        // Nothing of the failure was streamed: the whole report goes to the console.
        const QString report = QStringLiteral("Error en el proceso de compilación/carga "
                                              "(%1): %2")
                                   .arg(type_name(typeid(error)), QString::fromUtf8(error.what()));
        Q_EMIT done(ArduinoCLI::FAILED, report, report);
        return;
    } catch (...) {
        const QString report =
            QStringLiteral("Error en el proceso de compilación/carga: excepción desconocida");
        Q_EMIT done(ArduinoCLI::FAILED, report, report);
        return;
    }
    Q_EMIT done(result.code, result.text, unstreamed_text(result.text, streamed_));
}

} // namespace kivo
