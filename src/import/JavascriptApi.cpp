/*
 * Loads a script into a JavaScript context of its own and turns calls from native code into calls
 * of its global functions. Construction installs the exception handler and the log function, then
 * evaluates the script, taken from a process-wide cache or else read, inflated and decoded. The
 * blocking call is built on the asynchronous one: it hands over a completion that fills a shared
 * slot and then waits on it. Setting an exception handler replaces the one before, so an
 * asynchronous call also changes where exceptions of later calls on the same bridge go.
 */
#include "import/JavascriptApi.h"

#include "platform/foundation/QZThreadSafeDictionary.h"
#include "platform/foundation/VelLogger.h"
#include "platform/foundation/VelQueue.h"
#include "platform/js/Gzip.h"
#include "platform/js/JsContext.h"

#include <QFile>
#include <QStringDecoder>

#include <cstdio>
#include <mutex>
#include <semaphore>

namespace {

// Script name to inflated script text, for the life of the process.
QZThreadSafeDictionary<QString>& javascriptSourceCache()
{
    static QZThreadSafeDictionary<QString> cache;
    return cache;
}

Result<QString> readScript(const QString& name, const JavascriptApi::ScriptLoader& loader)
{
    Result<QByteArray> packed = loader(name);
    if (!packed)
        return packed.error();
    Result<QByteArray> bytes = gunzipData(packed.value());
    if (!bytes)
        return bytes.error();
    // Stateless makes a sequence cut off at the end of the data count as an error too, instead of
    // being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes.value());
    if (decoder.hasError())
        return Error::withMessage(QStringLiteral("The script %1 is not UTF-8 text").arg(name));
    return text;
}

// Script diagnostics go to standard output, not to the application log.
void writeScriptLine(const QString& text)
{
    static std::mutex mutex;
    // The line is built before the lock and written in one piece under it, so lines of bridges on
    // different threads do not mix.
    const QByteArray line = QStringLiteral("\U0001F30D %1\n").arg(text).toUtf8();
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

JavascriptApi::JavascriptApi(const QString& name) : JavascriptApi(name, &JavascriptApi::loadScriptResource) {}

JavascriptApi::JavascriptApi(const QString& name, ScriptLoader loader) : m_context(std::make_unique<JsContext>())
{
    load(name, loader);
}

JavascriptApi::~JavascriptApi() = default;

Result<QByteArray> JavascriptApi::loadScriptResource(const QString& name)
{
    QFile file(QStringLiteral(":/scripts/%1.js.gz").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return Error::withMessage(QStringLiteral("The script %1 cannot be read: %2").arg(name, file.errorString()));
    return file.readAll();
}

void JavascriptApi::load(const QString& name, const ScriptLoader& loader)
{
    // The handler and the log function are set before any script text runs, so they already serve
    // its top-level code.
    m_context->setExceptionHandler([](const QString& text) { logWarn(QStringLiteral("JS Error: ") + text); });
    m_context->defineFunction(QStringLiteral("nativeLogInfo"),
                              [](const Value&, const QString& text) { writeScriptLine(text); });

    const QString sourceName = name + QStringLiteral(".js");
    // The name alone is the key: once a name is cached, a different loader given for it is not
    // asked.
    if (std::optional<QString> cached = javascriptSourceCache().read(name)) {
        (void)m_context->evaluate(*cached, sourceName);
        return;
    }
    Result<QString> text = readScript(name, loader);
    // A failed read is not cached, so the next bridge of this name tries again.
    if (!text) {
        logWarn(QStringLiteral("Error: ") + text.error().message);
        return;
    }
    // Stored before it is evaluated, so a script that throws at top level is cached all the same.
    javascriptSourceCache().write(name, text.value());
    // An exception while evaluating has gone to the handler; the bridge is kept as it is.
    (void)m_context->evaluate(text.value(), sourceName);
}

std::optional<Value::Dictionary> JavascriptApi::call(const QString& methodName, const Value::Array& arguments)
{
    QList<JsContext::Argument> args;
    for (const Value& argument : arguments)
        args.append(argument);
    // An exception goes to the handler now in place: the one from load, or that of the last
    // asynchronous call, whose completion then hears of it.
    const JsContext::CallResult result = m_context->call(methodName, args);
    using Status = JsContext::CallResult::Status;
    switch (result.status) {
    case Status::Returned:
        if (!result.value.isDictionary())
            return std::nullopt;
        return result.value.dictionaryValue();
    case Status::Undefined:
        logWarn(QStringLiteral("Method with name %1 did not return a result"), methodName);
        return std::nullopt;
    case Status::NotAFunction:
        logWarn(QStringLiteral("Method with name %1 not found"), methodName);
        return std::nullopt;
    case Status::Threw:
        // Logged by the exception handler.
        return std::nullopt;
    case Status::BadArgument:
        logWarn(QStringLiteral("Method with name %1 cannot take its arguments: %2"), methodName, result.message);
        return std::nullopt;
    }
    return std::nullopt;
}

void JavascriptApi::callAsyncWithCompletionHandler(const QString& methodName, const Value::Array& arguments,
                                                   Completion completion)
{
    // Shared because the exception handler, resolve, reject and the rejection callback all need
    // the same completion, and the handler outlives this call.
    auto done = std::make_shared<Completion>(std::move(completion));
    m_context->setExceptionHandler([done](const QString& exceptionText) {
        const QString text = exceptionText.isEmpty() ? QStringLiteral("error") : exceptionText;
        logWarn(QStringLiteral("JS Error: ") + text);
        (*done)(JavascriptError{JavascriptError::Case::error, text});
    });

    QList<JsContext::Argument> args;
    // resolve and reject come first: arguments {7} reach the script as fn(resolve, reject, 7).
    args.append(JsContext::NativeFunction([done](const Value& value, const QString&) { (*done)(value); }));
    args.append(JsContext::NativeFunction([done](const Value&, const QString& text) {
        (*done)(JavascriptError{JavascriptError::Case::reject, text});
    }));
    for (const Value& argument : arguments)
        args.append(argument);

    // An async function that throws answers with a rejected promise instead of an exception.
    const JsContext::CallResult result =
        m_context->call(methodName, args, [done](const Value&, const QString& text) {
            logWarn(QStringLiteral("JS Error: ") + text);
            (*done)(JavascriptError{JavascriptError::Case::error, text});
        });
    using Status = JsContext::CallResult::Status;
    switch (result.status) {
    case Status::Returned:
    case Status::Undefined:
    // A throw has already reached the completion through the handler above, so reporting it here
    // would run the completion twice.
    case Status::Threw:
        return;
    // Nothing ran, so nothing will answer: the completion hears of it at once, as it would of
    // the exception that calling a missing function raises.
    case Status::NotAFunction: {
        const QString text = QStringLiteral("Method with name %1 not found").arg(methodName);
        logWarn(text);
        (*done)(JavascriptError{JavascriptError::Case::error, text});
        return;
    }
    case Status::BadArgument: {
        const QString text = QStringLiteral("Method with name %1 cannot take its arguments: %2").arg(methodName, result.message);
        logWarn(text);
        (*done)(JavascriptError{JavascriptError::Case::error, text});
        return;
    }
    }
}

std::optional<Value::Dictionary> JavascriptApi::callBlockingReturningObject(const QString& methodName,
                                                                           const Value::Array& arguments)
{
    if (VelQueue::isMain()) {
        logWarn(QStringLiteral("callBlockingReturningString should not be called on the main thread!"));
        return std::nullopt;
    }

    // Shared with the completion, which may come after the wait has given up.
    struct Slot {
        std::mutex mutex;
        std::optional<Value::Dictionary> value;
        // Set by the first answer; later ones are dropped.
        bool answered = false;
        // Released at most once, thanks to the flag above, as a binary semaphore must not be
        // raised beyond one.
        std::binary_semaphore done{0};
    };
    auto slot = std::make_shared<Slot>();
    callAsyncWithCompletionHandler(methodName, arguments, [slot](const AsyncResult& result) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->answered)
                return;
            slot->answered = true;
            if (const Value* value = std::get_if<Value>(&result)) {
                // Another kind of value leaves the slot empty, yet still ends the wait.
                if (value->isDictionary())
                    slot->value = value->dictionaryValue();
            } else {
                logWarn(QStringLiteral("Error: ") + std::get<JavascriptError>(result).description());
            }
        }
        slot->done.release();
    });

    // The time counts only from the return of the call above. An answer given during that call is
    // taken at once.
    if (!slot->done.try_acquire_for(m_blockingTimeout))
        return std::nullopt;
    std::lock_guard lock(slot->mutex);
    return slot->value;
}
