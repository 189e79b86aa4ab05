#pragma once

// The bridge to one of the application's script resources: a JavaScript context of its own,
// loaded with the script, whose global functions native code calls synchronously, in the
// promise style (the script is handed a resolve and a reject function) or blocking the calling
// thread until the script answers.
//
// The promise style: a function called asynchronously is declared fn(resolve, reject, a1, a2,
// ...) and answers by calling resolve with its result or reject with a reason; what it returns
// is ignored.
//
// Script texts are read and inflated once per process and kept by name; every further bridge
// for the same script only evaluates the kept text in a fresh context. A bridge is made for one
// piece of work and used by one thread at a time.

#include "import/JavascriptError.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class JsContext;

class JavascriptApi {
public:
    // The compressed bytes of the script of a name (gzip or zlib), or why they cannot be read.
    using ScriptLoader = std::function<Result<QByteArray>(const QString& name)>;
    // Success with the value the script passed to resolve, or the failure.
    using AsyncResult = std::variant<Value, JavascriptError>;
    using Completion = std::function<void(const AsyncResult& result)>;

    static constexpr std::chrono::milliseconds defaultBlockingTimeout{10000};

    // Loads the script resource of that name (":/scripts/<name>.js.gz"). Always gives a bridge;
    // one whose script cannot be read has an empty context, in which no function is found.
    explicit JavascriptApi(const QString& name);
    // The same with the compressed script read by `loader` (tests hand in their own scripts).
    JavascriptApi(const QString& name, ScriptLoader loader);
    virtual ~JavascriptApi();
    JavascriptApi(const JavascriptApi&) = delete;
    JavascriptApi& operator=(const JavascriptApi&) = delete;

    // The bridge's context.
    JsContext& context() const { return *m_context; }

    // Calls the global function and answers its result when it is an object; nothing when the
    // function is missing, returns nothing, throws or answers something else.
    virtual std::optional<Value::Dictionary> call(const QString& methodName, const Value::Array& arguments);

    // Calls fn(resolve, reject, arguments...). The completion runs when the script calls resolve
    // or reject, or with `error` when an exception is thrown in the context from now on (this
    // call's handler replaces the one before and stays). A script that answers at once, or
    // through promise jobs, has run the completion before this returns; one that never answers
    // never runs it. Because a later exception on the bridge still reaches it, the completion
    // may run more than once and after this returns: it must own what it touches.
    virtual void callAsyncWithCompletionHandler(const QString& methodName, const Value::Array& arguments,
                                                Completion completion);

    // The asynchronous call, waited for at most blockingTimeout(); answers the resolved value
    // when it is an object, nothing after a failure, another value or the time-out. Refused
    // on the main thread, which must stay free.
    virtual std::optional<Value::Dictionary> callBlockingReturningObject(const QString& methodName,
                                                                        const Value::Array& arguments);

    std::chrono::milliseconds blockingTimeout() const { return m_blockingTimeout; }
    void setBlockingTimeout(std::chrono::milliseconds timeout) { m_blockingTimeout = timeout; }

    // The resource loader of the application: the embedded ":/scripts/<name>.js.gz".
    static Result<QByteArray> loadScriptResource(const QString& name);

private:
    void load(const QString& name, const ScriptLoader& loader);

    std::unique_ptr<JsContext> m_context;
    std::chrono::milliseconds m_blockingTimeout = defaultBlockingTimeout;
};
