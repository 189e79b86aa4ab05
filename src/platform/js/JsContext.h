#pragma once

// A JavaScript context: one global object of its own, in which scripts are evaluated and their global functions called from native code. Values cross the border as
// JSON (Value in, Value out), so numbers keep the shortest digits that read back as the same
// double and nothing from the caller is ever spliced into source text.
//
// Contexts made on one thread share that thread's engine instance (compiled code, regular
// expressions and heap), never their globals; contexts of different threads never touch one
// another. Every member takes the context's lock, so a context may be handed between threads;
// callbacks run on the thread that made the call that reached them, inside that call, and may
// call back into the same context.
//
// Promise jobs (then-callbacks, async functions) are run to completion before evaluate() and
// call() return: a script that answers through a promise has answered when the call is back.
//
// Script code runs at most executionTimeLimit() seconds per evaluate() or call(); a script
// still running then is stopped with the exception text "JavaScript execution exceeded
// timeout".

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <variant>

class JsContext {
public:
    // A native function handed to script code. It receives the first argument of the script's
    // call twice: as a value (its JSON form; null for undefined, functions and anything JSON
    // cannot express) and as the text String(argument) gives. What it answers to the script is
    // undefined.
    using NativeFunction = std::function<void(const Value& argument, const QString& argumentText)>;

    // A native function that answers the script: its value reaches the script as a JavaScript
    // value made from its JSON form (a null value gives undefined).
    using ValueFunction = std::function<Value(const Value& argument, const QString& argumentText)>;

    // One argument of a call: a value, or a native function.
    using Argument = std::variant<Value, NativeFunction>;

    // Every exception raised by script code in this context, with its text, whether it was
    // raised while evaluating or while calling.
    using ExceptionHandler = std::function<void(const QString& exceptionText)>;

    struct CallResult {
        enum class Status {
            Returned,      // the function returned `value`
            Undefined,     // the function returned undefined
            NotAFunction,  // the global of that name holds no function
            Threw,         // an exception, with its text in `message`
            BadArgument,   // an argument has no JSON form; `message` says which
        };
        Status status = Status::Undefined;
        Value value;
        QString message;
    };

    JsContext();
    ~JsContext();
    JsContext(const JsContext&) = delete;
    JsContext& operator=(const JsContext&) = delete;

    static constexpr double defaultExecutionTimeLimit = 10.0;
    double executionTimeLimit() const;
    void setExecutionTimeLimit(double seconds);

    // Replaces the handler; none by default.
    void setExceptionHandler(ExceptionHandler handler);

    // Runs `source` as a script. `sourceName` names it in exception texts. An exception (also a
    // syntax error) gives an error with its text, after the exception handler has had it.
    Result<void> evaluate(const QString& source, const QString& sourceName = {});

    // Defines a global function of that name that calls `function`.
    void defineFunction(const QString& name, NativeFunction function);
    void defineValueFunction(const QString& name, ValueFunction function);

    // Whether the global of that name holds a function.
    bool hasFunction(const QString& name) const;

    // Calls the global function of that name with the arguments in order. When it returns a
    // promise (a thenable) and `whenPromiseFails` is given, a rejection of that promise is
    // handed to it, so the failure of an async function is not lost.
    CallResult call(const QString& name, const QList<Argument>& arguments, NativeFunction whenPromiseFails = {});

private:
    struct Members;
    std::unique_ptr<Members> m;
};
