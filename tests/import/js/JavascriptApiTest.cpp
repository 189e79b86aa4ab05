/*
 * Runs small scripts through the bridge between C++ and JavaScript and checks what comes back by
 * each of its three routes: a synchronous call, a call with a completion handler, and a blocking
 * call for threads other than the main one. The scripts are fed in by loaders that stand in for
 * the bundled resource. A LogRecorder catches the warnings, since a failed synchronous or blocking
 * call answers with an empty optional and the reason is found in the log alone. Script text is
 * cached by name for the whole process, so tests pick unique names unless the cache itself is
 * under test.
 */
#include "import/JavascriptApi.h"

#include "ScriptFixtures.h"
#include "support/LogRecorder.h"
#include "platform/js/JsContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Functions called synchronously get just the caller's arguments. Those meant for the asynchronous
// and blocking routes get resolve and reject put in front, so in resolveObject the caller's first
// argument is x. No function called "missing" may be added here, because several tests need that
// name to be undefined.
const QString bridgeScript = QStringLiteral(R"(
    function object(a, b) { return { a: a, b: b, n: 1.5 }; }
    function text() { return "plain"; }
    function nothing() {}
    function throws() { throw new RangeError("out of range"); }
    var notAFunction = 1;

    function resolveObject(resolve, reject, x) { resolve({ got: x }); }
    function resolveText(resolve, reject) { resolve("a text"); }
    function resolveNumber(resolve, reject) { resolve(12.5); }
    function rejectText(resolve, reject) { reject("no total"); }
    function throwsAsync(resolve, reject) { throw new Error("broken"); }
    function neverAnswers(resolve, reject) {}
    async function viaPromise(resolve, reject, x) {
        const v = await Promise.resolve(x * 2);
        resolve({ doubled: v });
    }
    function spins() { for (;;) {} }
    async function throwsInPromise(resolve, reject) { await null; throw new Error("late failure"); }
)");

// Counting the calls reveals a completion that runs twice or not at all, which the last result by
// itself would hide.
struct AsyncOutcome {
    int calls = 0;
    JavascriptApi::AsyncResult last = Value();
};

// Runs `body` on a thread of its own (blocking calls are refused on the main thread).
template <typename F>
void offMain(F body)
{
    // The join makes it fine for the body to capture the caller's locals by reference. A failed
    // ASSERT inside the body leaves the body, not the test around it.
    std::thread thread(body);
    thread.join();
}

}  // namespace

TEST(JavascriptApiTest, SynchronousCallAnswersObjectsOnly)
{
    LogRecorder log;
    // The name is the key of the script cache. With a name used before, the bridge would get the
    // earlier text and the loader would be ignored.
    JavascriptApi api(scripts::uniqueName(QStringLiteral("sync")), scripts::loaderFor(bridgeScript));

    // Text and nested lists go into the script and come back equal, and the script's number 1.5
    // arrives as an exact Decimal.
    std::optional<Value::Dictionary> answer = api.call(QStringLiteral("object"), {QStringLiteral("x"), Value(Value::Array{1, 2})});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value(QStringLiteral("a")), Value(QStringLiteral("x")));
    EXPECT_EQ(answer->value(QStringLiteral("b")), Value(Value::Array{1, 2}));
    EXPECT_EQ(answer->value(QStringLiteral("n")), Value(Decimal::fromString(u"1.5")));

    struct Case {
        const char* function;
        // A null pointer demands that no warning is logged at all. That is the case for "text": a
        // result that is not an object is dropped silently, whereas a function returning nothing
        // is reported.
        const char* logged;  // the warning that starts with this, or nothing
    } cases[] = {
        {"text", nullptr},
        {"nothing", "Method with name nothing did not return a result"},
        {"missing", "Method with name missing not found"},
        {"notAFunction", "Method with name notAFunction not found"},
        {"throws", "JS Error: RangeError: out of range"},
    };
    for (const Case& c : cases) {
        // Without this, a warning from an earlier case could satisfy the check or spoil the one
        // that expects silence.
        log.clear();
        EXPECT_FALSE(api.call(QString::fromUtf8(c.function), {}).has_value()) << c.function;
        if (c.logged)
            EXPECT_TRUE(log.contains(VelLogLevel::Warning, QString::fromUtf8(c.logged))) << c.function;
        else
            EXPECT_TRUE(log.messages(VelLogLevel::Warning).isEmpty()) << c.function;
    }
}

TEST(JavascriptApiTest, AsynchronousCallDeliversResolveRejectAndExceptions)
{
    LogRecorder log;
    JavascriptApi api(scripts::uniqueName(QStringLiteral("async")), scripts::loaderFor(bridgeScript));

    // The result is either a value or an error. Here, unlike in the synchronous call, texts and
    // numbers are delivered too. A reject carries the script's text as it is, while an exception
    // has its type in front, as in "Error: broken". A function that is not there also completes,
    // with an error, so the caller is not left waiting.
    struct Case {
        const char* function;
        JavascriptApi::AsyncResult expected;
    } cases[] = {
        {"resolveObject", Value(Value::Dictionary{{QStringLiteral("got"), Value(7)}})},
        {"resolveText", Value(QStringLiteral("a text"))},
        {"resolveNumber", Value(Decimal::fromString(u"12.5"))},
        {"rejectText", JavascriptError{JavascriptError::Case::reject, QStringLiteral("no total")}},
        {"throwsAsync", JavascriptError{JavascriptError::Case::error, QStringLiteral("Error: broken")}},
        {"viaPromise", Value(Value::Dictionary{{QStringLiteral("doubled"), Value(14)}})},
        {"throwsInPromise", JavascriptError{JavascriptError::Case::error, QStringLiteral("Error: late failure")}},
        {"missing", JavascriptError{JavascriptError::Case::error, QStringLiteral("Method with name missing not found")}},
    };
    for (const Case& c : cases) {
        AsyncOutcome outcome;
        // The argument 7 goes to every function. viaPromise doubles it to 14 after an await, so
        // its answer depends on the pending promise jobs being run before the call returns.
        api.callAsyncWithCompletionHandler(QString::fromUtf8(c.function), {7}, [&](const JavascriptApi::AsyncResult& r) {
            ++outcome.calls;
            outcome.last = r;
        });
        // Answers made at once or through promise jobs have arrived when the call returns.
        EXPECT_EQ(outcome.calls, 1) << c.function;
        EXPECT_EQ(outcome.last, c.expected) << c.function;
    }
    // The exception from throwsAsync is logged as well as delivered.
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("JS Error: Error: broken")));

    AsyncOutcome never;
    // A script that calls neither resolve nor reject leaves its completion open; the bridge does
    // not invent an answer when the call returns.
    api.callAsyncWithCompletionHandler(QStringLiteral("neverAnswers"), {}, [&](const JavascriptApi::AsyncResult&) { ++never.calls; });
    EXPECT_EQ(never.calls, 0);
}

TEST(JavascriptApiTest, LaterExceptionReachesTheEarlierCompletion)
{
    LogRecorder log;
    JavascriptApi api(scripts::uniqueName(QStringLiteral("later")), scripts::loaderFor(bridgeScript));
    AsyncOutcome outcome;
    // This completion stays open after the call, and that is what gives the exception below
    // somewhere to go.
    api.callAsyncWithCompletionHandler(QStringLiteral("neverAnswers"), {}, [&](const JavascriptApi::AsyncResult& r) {
        ++outcome.calls;
        outcome.last = r;
    });
    // The exception comes from a different, synchronous call. That call answers with nothing, and
    // the open completion receives the error.
    EXPECT_FALSE(api.call(QStringLiteral("throws"), {}).has_value());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.last, JavascriptApi::AsyncResult(JavascriptError{JavascriptError::Case::error,
                                                                       QStringLiteral("RangeError: out of range")}));
    // One exception with two receivers must still give a single log entry.
    EXPECT_EQ(log.messages(VelLogLevel::Warning).count(QStringLiteral("JS Error: RangeError: out of range")), 1);
}

TEST(JavascriptApiTest, BlockingCallWaitsForTheAnswerOffTheMainThread)
{
    LogRecorder log;
    JavascriptApi api(scripts::uniqueName(QStringLiteral("blocking")), scripts::loaderFor(bridgeScript));
    // Long enough for a loaded machine: the calls that answer must never meet it.
    api.setBlockingTimeout(20s);

    // Refused on the main thread, without running the script.
    EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("resolveObject"), {1}).has_value());
    EXPECT_TRUE(log.contains(VelLogLevel::Warning,
                             QStringLiteral("callBlockingReturningString should not be called on the main thread!")));

    offMain([&] {
        const auto start = std::chrono::steady_clock::now();
        std::optional<Value::Dictionary> answer = api.callBlockingReturningObject(QStringLiteral("resolveObject"), {3});
        // The limit is half the blocking timeout, so passing proves that the answer itself ended
        // the wait and not the timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->value(QStringLiteral("got")), Value(3));

        // The value arrives through a promise job, 4 doubled to 8, so the blocked thread must not
        // keep such jobs from running.
        answer = api.callBlockingReturningObject(QStringLiteral("viaPromise"), {4});
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->value(QStringLiteral("doubled")), Value(8));

        // The script does answer, but with text, and this route hands on objects only.
        EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("resolveText"), {}).has_value());
        // Clears what earlier calls logged, so the message found next belongs to the rejection.
        log.clear();
        EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("rejectText"), {}).has_value());
        EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Error: reject(\"no total\")")));

        // A function that is not there fails at once instead of waiting.
        const auto missingStart = std::chrono::steady_clock::now();
        EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("missing"), {}).has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - missingStart, 10s);
        EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Method with name missing not found")));

        // Shortened only now, because the calls above need the generous limit. The function below
        // never answers, so this timeout is what ends its wait.
        api.setBlockingTimeout(300ms);
        const auto waitStart = std::chrono::steady_clock::now();
        EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("neverAnswers"), {}).has_value());
        const auto waited = std::chrono::steady_clock::now() - waitStart;
        // The lower bound allows 20 ms of slack under the 300 ms set. The upper bound shows that
        // the new timeout is in force and not the earlier 20 s.
        EXPECT_GE(waited, 280ms);
        EXPECT_LT(waited, 3s);
    });
}

TEST(JavascriptApiTest, RunawayScriptIsStoppedWithAnError)
{
    LogRecorder log;
    JavascriptApi api(scripts::uniqueName(QStringLiteral("runaway")), scripts::loaderFor(bridgeScript));
    // The function loops forever, so without this limit the call would never return and the test
    // would hang.
    api.context().setExecutionTimeLimit(0.2);
    EXPECT_FALSE(api.call(QStringLiteral("spins"), {}).has_value());
    // Only the prefix is compared, because the rest of the message is the script engine's own
    // wording.
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("JS Error: ")));
    // The bridge goes on working.
    EXPECT_TRUE(api.call(QStringLiteral("object"), {1, 2}).has_value());
}

TEST(JavascriptApiTest, ScriptIsReadOncePerProcess)
{
    // All three bridges share this one name on purpose, as it is what the cache goes by.
    const QString name = scripts::uniqueName(QStringLiteral("cache"));
    // Shared, so that the loaders of all bridges count into the same number.
    auto reads = std::make_shared<std::atomic<int>>(0);
    {
        // This bridge is gone before the next one is made, so the cached text has to outlive the
        // bridge that loaded it.
        JavascriptApi first(name, scripts::loaderFor(bridgeScript, reads));
        EXPECT_TRUE(first.call(QStringLiteral("object"), {1, 2}).has_value());
    }
    JavascriptApi second(name, scripts::loaderFor(bridgeScript, reads));
    EXPECT_TRUE(second.call(QStringLiteral("object"), {1, 2}).has_value());
    // The second bridge could run the script without its loader being asked again.
    EXPECT_EQ(reads->load(), 1);
    // Every bridge has a context of its own.
    ASSERT_TRUE(second.context().evaluate(QStringLiteral("var mark = 1; function marked() { return { m: mark }; }")).ok());
    // Made after marked() was defined in the second bridge. It gets the cached script text but not
    // that function, which it would find if contexts were shared.
    JavascriptApi third(name, scripts::loaderFor(bridgeScript, reads));
    EXPECT_FALSE(third.call(QStringLiteral("marked"), {}).has_value());
}

TEST(JavascriptApiTest, UnusableResourcesGiveABridgeWithoutFunctions)
{
    // The loaders fail at successive stages: nothing to run, no bytes at all, bytes that are not
    // compressed, compressed bytes that are not valid UTF-8, and text the engine cannot parse. An
    // empty script is no error, so its null pointer means that no loading message is looked for.
    struct Case {
        const char* what;
        JavascriptApi::ScriptLoader loader;
        const char* logged;
    } cases[] = {
        {"empty", scripts::loaderFor(QString()), nullptr},
        {"unreadable", [](const QString&) -> Result<QByteArray> { return Error::withMessage(QStringLiteral("gone")); }, "Error: gone"},
        {"not gzip", [](const QString&) -> Result<QByteArray> { return QByteArray("function object() { return {}; }"); }, "Error: "},
        {"not UTF-8", [](const QString&) -> Result<QByteArray> { return gzipData(QByteArray("var a = '\xff\xfe';")); }, "Error: "},
        {"syntax error", scripts::loaderFor(QStringLiteral("function object( { return {}; }")), "JS Error: SyntaxError"},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        // Loading happens in the constructor, so its warning must be there before any function is
        // called.
        JavascriptApi api(scripts::uniqueName(QStringLiteral("broken")), c.loader);
        if (c.logged) {
            EXPECT_TRUE(log.contains(VelLogLevel::Warning, QString::fromUtf8(c.logged))) << c.what;
        }
        // Whatever went wrong, the bridge exists and a call ends like any call to an unknown
        // function, so callers need no separate check for a failed load.
        EXPECT_FALSE(api.call(QStringLiteral("object"), {}).has_value()) << c.what;
        EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Method with name object not found"))) << c.what;
    }
}

TEST(JavascriptApiTest, ScriptsWriteDiagnosticsToStandardOutput)
{
    JavascriptApi api(scripts::uniqueName(QStringLiteral("log")),
                      scripts::loaderFor(QStringLiteral("function hello(x) { nativeLogInfo('seen ' + x); return {}; }")));
    // Capturing starts after the bridge is built, so the compared text holds what the call prints.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(api.call(QStringLiteral("hello"), {42}).has_value());
    // Each message gets a fixed prefix and a line end. The prefix is written as bytes, so the
    // comparison does not depend on the encoding of the source.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("\xF0\x9F\x8C\x8D seen 42\n"));
}

TEST(JavascriptApiTest, BundledScriptResourceLoads)
{
    // Comes before the bridge is made, because the constructor reads the script at once. No loader
    // is passed here, so the bridge uses its default one.
    scripts::initResources();
    LogRecorder log;
    JavascriptApi api(QStringLiteral("dump02"));
    EXPECT_TRUE(api.context().hasFunction(QStringLiteral("swiftParseFeatures")));
    EXPECT_TRUE(api.context().hasFunction(QStringLiteral("swiftParseFound")));
    // On failure the recorded messages are printed, since they tell why the script did not load.
    EXPECT_TRUE(log.messages(VelLogLevel::Warning).isEmpty()) << log.messages().join(QStringLiteral(" | ")).toStdString();

    // An unknown name is reported in the log and does not throw.
    JavascriptApi missing(QStringLiteral("no-such-script"));
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Error: ")));
}
