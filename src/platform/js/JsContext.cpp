/*
 * Runs scripts in a JavaScriptCore context and carries values between it and native code as JSON.
 * Evaluating and calling both take the context's mutex, arm the time limit, run the script and
 * turn an exception into text for the handler and the result. Native functions are engine objects
 * whose private data is a heap box holding the callback; callNative unpacks the box, and the
 * finalizer frees it when the engine collects the object.
 */
#include "platform/js/JsContext.h"

#include "platform/foundation/Json.h"

#include <JavaScriptCore/JavaScript.h>

#include <mutex>

// The engine stops script code that runs past a limit through this function, which its library
// exports without declaring it in an installed header. A null callback stops the script
// unconditionally once the limit has passed.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
}

namespace {

// Owns one engine string reference, either created from UTF-16 text or adopted from a Create or
// Copy call, and releases it at scope end. An adopted reference may be null when the conversion
// failed.
struct StringRef {
    JSStringRef ref;
    explicit StringRef(const QString& text)
        : ref(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.utf16()),
                                           static_cast<size_t>(text.size())))
    {
    }
    explicit StringRef(JSStringRef adopted) : ref(adopted) {}
    ~StringRef()
    {
        if (ref)
            JSStringRelease(ref);
    }
    StringRef(const StringRef&) = delete;
    StringRef& operator=(const StringRef&) = delete;
};

QString toQString(JSStringRef string)
{
    if (!string)
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)),
                              static_cast<qsizetype>(JSStringGetLength(string)));
}

// String(value); "error" when even that throws.
QString textOf(JSContextRef ctx, JSValueRef value)
{
    JSValueRef exception = nullptr;
    StringRef text(JSValueToStringCopy(ctx, value, &exception));
    // Converting to a string can run script code, such as a toString() that throws, so failure is
    // possible even for an ordinary object.
    if (exception || !text.ref)
        return QStringLiteral("error");
    return toQString(text.ref);
}

// The JSON form of a value, read back as a Value; null for what JSON cannot express.
Value valueOf(JSContextRef ctx, JSValueRef value)
{
    if (!value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return {};
    // Strings and booleans are read directly; numbers, arrays and other objects take the way
    // through JSON text.
    if (JSValueIsString(ctx, value)) {
        StringRef text(JSValueToStringCopy(ctx, value, nullptr));
        return toQString(text.ref);
    }
    if (JSValueIsBoolean(ctx, value))
        return JSValueToBoolean(ctx, value);
    JSValueRef exception = nullptr;
    StringRef json(JSValueCreateJSONString(ctx, value, 0, &exception));
    // A cyclic object raises an exception here, while a function simply has no JSON string. Both
    // end as a null value.
    if (exception || !json.ref)
        return {};
    Result<Value> parsed = parseJson(toQString(json.ref).toUtf8());
    return parsed ? std::move(parsed).value() : Value();
}

// Holds the callback behind one native function object. makeFunction fills the first field and
// makeValueFunction the second; callNative tells the kinds apart by which one is set.
struct NativeFunctionBox {
    JsContext::NativeFunction function;
    JsContext::ValueFunction valueFunction;
};

// A value handed to script code: through its JSON form, so no text ever becomes source.
JSValueRef makeValue(JSContextRef ctx, const Value& value)
{
    if (value.isNull())
        return JSValueMakeUndefined(ctx);
    Result<QByteArray> json = writeJson(value);
    if (!json)
        return JSValueMakeUndefined(ctx);
    StringRef text(QString::fromUtf8(json.value()));
    JSValueRef made = JSValueMakeFromJSONString(ctx, text.ref);
    return made ? made : JSValueMakeUndefined(ctx);
}

// The engine enters here for both kinds of native function. A script call without arguments
// arrives as a null value with the text "undefined"; arguments after the first are ignored.
JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argumentCount,
                      const JSValueRef arguments[], JSValueRef*)
{
    auto* box = static_cast<NativeFunctionBox*>(JSObjectGetPrivate(function));
    if (box && (box->function || box->valueFunction)) {
        JSValueRef first = argumentCount > 0 ? arguments[0] : JSValueMakeUndefined(ctx);
        if (box->valueFunction)
            return makeValue(ctx, box->valueFunction(valueOf(ctx, first), textOf(ctx, first)));
        box->function(valueOf(ctx, first), textOf(ctx, first));
    }
    return JSValueMakeUndefined(ctx);
}

// The box lives as long as its function object, so whatever a callback captured is freed when the
// engine collects the object, not when the global is overwritten.
void finalizeNative(JSObjectRef object)
{
    delete static_cast<NativeFunctionBox*>(JSObjectGetPrivate(object));
}

// One class serves the native functions of all contexts. It is made on first use and kept for the
// life of the process.
JSClassRef nativeFunctionClass()
{
    static const JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "NativeFunction";
        definition.callAsFunction = callNative;
        definition.finalize = finalizeNative;
        return JSClassCreate(&definition);
    }();
    return cls;
}

// The engine instance of the calling thread. Contexts made on one thread share it, so what the
// engine learns once (compiled code and regular expressions of a script evaluated again, its
// warmed-up heap) serves every context after it, while each context keeps a global object of
// its own. A context handed to another thread still works: the engine takes its own lock.
JSContextGroupRef threadGroup()
{
    // Thread exit gives up only the thread's own reference. A context retains its group, so one
    // that was handed to another thread keeps the engine instance alive.
    struct Holder {
        JSContextGroupRef group = JSContextGroupCreate();
        ~Holder() { JSContextGroupRelease(group); }
    };
    thread_local Holder holder;
    return holder.group;
}

}  // namespace

struct JsContext::Members {
    // Recursive because callbacks run while evaluate() or call() holds the lock, and may call back
    // into this context on the same thread.
    mutable std::recursive_mutex mutex;
    JSGlobalContextRef ctx = nullptr;
    double timeLimit = defaultExecutionTimeLimit;
    ExceptionHandler exceptionHandler;

    // The engine object takes ownership of the box; finalizeNative deletes it. Call this with the
    // context's lock held.
    JSObjectRef makeFunction(NativeFunction function)
    {
        return JSObjectMake(ctx, nativeFunctionClass(), new NativeFunctionBox{std::move(function), {}});
    }

    JSObjectRef makeValueFunction(ValueFunction function)
    {
        return JSObjectMake(ctx, nativeFunctionClass(), new NativeFunctionBox{{}, std::move(function)});
    }

    // Hands an exception to the handler and answers its text.
    QString report(JSValueRef exception)
    {
        QString text = textOf(ctx, exception);
        // The handler may replace itself while it runs.
        ExceptionHandler handler = exceptionHandler;
        if (handler)
            handler(text);
        return text;
    }

    // The engine instance is shared by the thread's contexts, so each run sets its own limit.
    void armTimeLimit() const
    {
        JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), timeLimit, nullptr, nullptr);
    }

    // Reads a property of the global object, so top-level functions and var variables are found,
    // but top-level let and const bindings are not. A missing name gives undefined rather than a
    // null pointer, and an exception from a getter is discarded.
    JSValueRef global(const QString& name) const
    {
        StringRef key(name);
        return JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), key.ref, nullptr);
    }
};

JsContext::JsContext() : m(std::make_unique<Members>())
{
    // The context joins the group of the constructing thread and stays in it, whichever thread
    // uses it later.
    m->ctx = JSGlobalContextCreateInGroup(threadGroup(), nullptr);
}

JsContext::~JsContext()
{
    // Waits for a call still running on another thread. The guard is a local, so it unlocks before
    // the member holding the mutex is destroyed.
    std::lock_guard lock(m->mutex);
    JSGlobalContextRelease(m->ctx);
}

double JsContext::executionTimeLimit() const
{
    std::lock_guard lock(m->mutex);
    return m->timeLimit;
}

void JsContext::setExecutionTimeLimit(double seconds)
{
    std::lock_guard lock(m->mutex);
    // The engine learns of the new limit at the next evaluate() or call(), since only
    // armTimeLimit() passes it on.
    m->timeLimit = seconds;
}

void JsContext::setExceptionHandler(ExceptionHandler handler)
{
    std::lock_guard lock(m->mutex);
    m->exceptionHandler = std::move(handler);
}

Result<void> JsContext::evaluate(const QString& source, const QString& sourceName)
{
    std::lock_guard lock(m->mutex);
    StringRef script(source);
    StringRef url(sourceName);
    JSValueRef exception = nullptr;
    m->armTimeLimit();
    // The null object makes the global object the script's "this". An empty source name is passed
    // as no URL at all, and line numbers in exceptions start at 1.
    JSEvaluateScript(m->ctx, script.ref, nullptr, sourceName.isEmpty() ? nullptr : url.ref, 1, &exception);
    if (exception)
        return Error::withMessage(m->report(exception));
    return {};
}

void JsContext::defineFunction(const QString& name, NativeFunction function)
{
    std::lock_guard lock(m->mutex);
    StringRef key(name);
    // Replaces whatever the global of that name held. From here on the global object keeps the new
    // function alive.
    JSObjectSetProperty(m->ctx, JSContextGetGlobalObject(m->ctx), key.ref, m->makeFunction(std::move(function)),
                        kJSPropertyAttributeNone, nullptr);
}

void JsContext::defineValueFunction(const QString& name, ValueFunction function)
{
    std::lock_guard lock(m->mutex);
    StringRef key(name);
    JSObjectSetProperty(m->ctx, JSContextGetGlobalObject(m->ctx), key.ref, m->makeValueFunction(std::move(function)),
                        kJSPropertyAttributeNone, nullptr);
}

bool JsContext::hasFunction(const QString& name) const
{
    std::lock_guard lock(m->mutex);
    JSValueRef value = m->global(name);
    // The object test comes first because undefined and primitive values cannot be functions;
    // converting a value that is already an object then just gives that object.
    return value && JSValueIsObject(m->ctx, value) &&
           JSObjectIsFunction(m->ctx, JSValueToObject(m->ctx, value, nullptr));
}

// Works in a fixed order: look up the function, convert the arguments, call under a newly armed
// limit, attach the rejection handler if one was given, then convert the answer. A missing
// function or a bad argument returns before any code of the called function has run.
JsContext::CallResult JsContext::call(const QString& name, const QList<Argument>& arguments,
                                     NativeFunction whenPromiseFails)
{
    std::lock_guard lock(m->mutex);
    CallResult result;

    JSValueRef value = m->global(name);
    if (!value || !JSValueIsObject(m->ctx, value)) {
        result.status = CallResult::Status::NotAFunction;
        return result;
    }
    JSObjectRef function = JSValueToObject(m->ctx, value, nullptr);
    if (!function || !JSObjectIsFunction(m->ctx, function)) {
        result.status = CallResult::Status::NotAFunction;
        return result;
    }

    // The arguments stay protected from collection until the call is over.
    std::vector<JSValueRef> values;
    // The collector finds values held on the stack but not those in this vector's heap storage,
    // which is why each one needs explicit protection.
    values.reserve(static_cast<size_t>(arguments.size()));
    // Each protect needs exactly one unprotect. On an early return the vector holds only what was
    // protected so far: when the third argument fails, the first two are released.
    auto unprotect = [&] {
        for (JSValueRef v : values)
            JSValueUnprotect(m->ctx, v);
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        JSValueRef argument = nullptr;
        if (const auto* native = std::get_if<NativeFunction>(&arguments[i])) {
            argument = m->makeFunction(*native);
        } else {
            // A null Value goes through writeJson here, without the shortcut to undefined that
            // makeValue takes.
            Result<QByteArray> json = writeJson(std::get<Value>(arguments[i]));
            if (!json) {
                unprotect();
                result.status = CallResult::Status::BadArgument;
                result.message = QStringLiteral("Argument %1: %2").arg(i + 1).arg(json.error().message);
                return result;
            }
            StringRef text(QString::fromUtf8(json.value()));
            argument = JSValueMakeFromJSONString(m->ctx, text.ref);
            if (!argument) {
                unprotect();
                result.status = CallResult::Status::BadArgument;
                result.message = QStringLiteral("Argument %1 cannot be read by the engine").arg(i + 1);
                return result;
            }
        }
        JSValueProtect(m->ctx, argument);
        values.push_back(argument);
    }

    JSValueRef exception = nullptr;
    m->armTimeLimit();
    JSValueRef answer = JSObjectCallAsFunction(m->ctx, function, nullptr, values.size(), values.data(), &exception);
    // The answer and the exception are held in locals on the stack, so they need no protection of
    // their own.
    unprotect();
    if (exception) {
        result.status = CallResult::Status::Threw;
        result.message = m->report(exception);
        return result;
    }
    // Any object with a callable "then" counts as a promise, not just the engine's own kind.
    // Without a handler this step is skipped and a rejection goes unreported.
    if (whenPromiseFails && answer && JSValueIsObject(m->ctx, answer)) {
        JSObjectRef promise = JSValueToObject(m->ctx, answer, nullptr);
        StringRef thenName(QStringLiteral("then"));
        JSValueRef then = promise ? JSObjectGetProperty(m->ctx, promise, thenName.ref, nullptr) : nullptr;
        JSObjectRef thenFunction = then && JSValueIsObject(m->ctx, then) ? JSValueToObject(m->ctx, then, nullptr) : nullptr;
        if (thenFunction && JSObjectIsFunction(m->ctx, thenFunction)) {
            // The undefined first handler leaves fulfilment alone; only a rejection reaches the
            // native function, which gets the reason as its argument.
            JSValueRef handlers[] = {JSValueMakeUndefined(m->ctx), m->makeFunction(std::move(whenPromiseFails))};
            JSValueRef thenException = nullptr;
            // "then" is called with the promise as "this", which it needs. An exception it raises
            // goes to the exception handler but leaves the result of the call unchanged.
            JSObjectCallAsFunction(m->ctx, thenFunction, promise, 2, handlers, &thenException);
            if (thenException)
                m->report(thenException);
        }
    }
    if (!answer || JSValueIsUndefined(m->ctx, answer)) {
        result.status = CallResult::Status::Undefined;
        return result;
    }
    result.status = CallResult::Status::Returned;
    // A promise is converted like any object, so the caller gets its JSON form, normally an empty
    // object, and not the value it settles to. A function that returns null gives Returned with a
    // null value.
    result.value = valueOf(m->ctx, answer);
    return result;
}
