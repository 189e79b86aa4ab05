/*
 * Runs JavaScript from C++ through JsContext and checks what crosses the border in both
 * directions. A test first loads source with evaluate, then calls the functions it declared by
 * name with Values, and reads a CallResult whose status says how the call ended and whose value or
 * message carries the outcome. Native callbacks go the other way, from the script into lambdas
 * that write to locals of the test. The later tests cover time limits, several contexts on one or
 * many threads, and one context used by several threads at once.
 */
#include "platform/js/JsContext.h"

#include "platform/foundation/Decimal.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Status = JsContext::CallResult::Status;

// Takes plain C string keys so that an expected object can be written as nested braces, such as
// {{"doubled", Value(42)}}. The keys are read as UTF-8.
Value dict(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value::Dictionary d;
    for (const auto& [k, v] : entries)
        d.insert(QString::fromUtf8(k), v);
    return d;
}

}  // namespace

TEST(JsContextTest, CallsGlobalFunctionsWithJsonValues)
{
    JsContext context;
    ASSERT_TRUE(context.evaluate(QStringLiteral(R"(
        function echo(a, b, c) { return { a: a, b: b, sum: b[0] + b[1], c: c, type: typeof c }; }
        function nothing() {}
        function text() { return "hello"; }
        var notFunction = 3;
    )")).ok());

    // The first argument is a text that happens to be valid JSON. If it were parsed on the way in,
    // r.value["a"] would be an object and not the same text.
    JsContext::CallResult r = context.call(QStringLiteral("echo"),
        {Value(QStringLiteral("{\"x\":1}")), Value(Value::Array{Decimal::fromString(u"0.1"), Decimal::fromString(u"0.2")}),
         Value(QStringLiteral("EUR"))});
    ASSERT_EQ(r.status, Status::Returned);
    // Texts stay texts (never parsed or evaluated); numbers come back with their shortest digits.
    EXPECT_EQ(r.value["a"], Value(QStringLiteral("{\"x\":1}")));
    EXPECT_EQ(r.value["b"], Value(Value::Array{Decimal::fromString(u"0.1"), Decimal::fromString(u"0.2")}));
    // Asks for the stored kind as well as the equality above: the number has to come back as a
    // decimal.
    EXPECT_TRUE(r.value["b"].at(0).isDecimal());
    // The script adds binary doubles, so 0.1 + 0.2 is not 0.3. All seventeen digits must survive
    // the way back, with no rounding to a prettier number.
    EXPECT_EQ(r.value["sum"], Value(Decimal::fromString(u"0.30000000000000004")));
    EXPECT_EQ(r.value["type"], Value(QStringLiteral("string")));

    // A function that returns nothing has its own status, so a caller need not guess from an empty
    // value.
    EXPECT_EQ(context.call(QStringLiteral("nothing"), {}).status, Status::Undefined);
    EXPECT_EQ(context.call(QStringLiteral("text"), {}).value, Value(QStringLiteral("hello")));
    // A global that is no function and a name that does not exist end in the same status, and
    // hasFunction agrees with call about the first.
    EXPECT_EQ(context.call(QStringLiteral("notFunction"), {}).status, Status::NotAFunction);
    EXPECT_EQ(context.call(QStringLiteral("missing"), {}).status, Status::NotAFunction);
    EXPECT_TRUE(context.hasFunction(QStringLiteral("echo")));
    EXPECT_FALSE(context.hasFunction(QStringLiteral("notFunction")));
}

TEST(JsContextTest, HostileTextsArriveAsData)
{
    JsContext context;
    ASSERT_TRUE(context.evaluate(QStringLiteral("var hacked = false; function len(t) { return { n: t.length, t: t }; }")).ok());
    // Pasted into source, this text would close a string literal and run the assignment. It also
    // holds U+2028, a line separator, and a NUL, at which a C string would end; QStringLiteral
    // takes its length from the literal, so the NUL and what follows it stay in the QString.
    const QString hostile = QStringLiteral("\"); hacked = true; (\"\u2028\u0000\\ </script>");
    JsContext::CallResult r = context.call(QStringLiteral("len"), {Value(hostile)});
    ASSERT_EQ(r.status, Status::Returned);
    EXPECT_EQ(r.value["t"], Value(hostile));
    // JavaScript's length and QString::size() both count UTF-16 units, so a text cut at the NUL or
    // escaped twice would show here.
    EXPECT_EQ(r.value["n"], Value(hostile.size()));
    // evaluate hands back no value, only success or an error, so the flag has to be read through a
    // function.
    ASSERT_TRUE(context.evaluate(QStringLiteral("function check() { return { hacked: hacked }; }")).ok());
    EXPECT_EQ(context.call(QStringLiteral("check"), {}).value["hacked"], Value(false));
}

TEST(JsContextTest, ReportsExceptionsToTheHandler)
{
    JsContext context;
    QStringList seen;
    context.setExceptionHandler([&](const QString& text) { seen.append(text); });

    Result<void> syntax = context.evaluate(QStringLiteral("function ("));
    ASSERT_FALSE(syntax.ok());
    // Only the start is compared, because the wording after the error's name belongs to the
    // engine.
    EXPECT_TRUE(syntax.error().message.startsWith(QStringLiteral("SyntaxError")));

    ASSERT_TRUE(context.evaluate(QStringLiteral("function boom() { throw new TypeError('bad input'); }"
                                                "function raw() { throw 42; }")).ok());
    JsContext::CallResult r = context.call(QStringLiteral("boom"), {});
    EXPECT_EQ(r.status, Status::Threw);
    EXPECT_EQ(r.message, QStringLiteral("TypeError: bad input"));
    // A script may throw any value, not just an Error. The message is then the text of that value,
    // so 42 gives "42" with no type in front.
    EXPECT_EQ(context.call(QStringLiteral("raw"), {}).message, QStringLiteral("42"));
    // One report each for the syntax error, boom and raw, in that order, which makes seen[1] the
    // one from boom. A failed evaluate reaches the handler too. The size is asserted first because
    // seen[1] needs it.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[1], QStringLiteral("TypeError: bad input"));
}

TEST(JsContextTest, NativeFunctionsAndPromiseJobs)
{
    JsContext context;
    QStringList log;
    // A native function gets its argument in two forms, as a Value and as text. This one keeps the
    // text.
    context.defineFunction(QStringLiteral("note"), [&](const Value&, const QString& text) { log.append(text); });
    ASSERT_TRUE(context.evaluate(QStringLiteral(R"(
        function later(resolve, reject, x) {
            Promise.resolve(x).then(v => v * 2).then(v => resolve({ doubled: v }));
            note("scheduled");
        }
        async function awaiting(resolve, reject, x) {
            const v = await new Promise(r => r(x + 1));
            if (v > 10) reject(new Error("too big")); else resolve(v);
        }
    )")).ok());

    Value resolved;
    QString rejected;
    auto resolve = [&](const Value& v, const QString&) { resolved = v; };
    // Uses the text form because an Error has no enumerable properties of its own: its JSON would
    // be {} and lose the message.
    auto reject = [&](const Value&, const QString& text) { rejected = text; };

    // later returns nothing itself; its answer comes only through resolve, after two chained
    // promise jobs: 21 becomes 42, then { doubled: 42 }.
    EXPECT_EQ(context.call(QStringLiteral("later"), {JsContext::NativeFunction(resolve), JsContext::NativeFunction(reject), Value(21)}).status,
              Status::Undefined);
    // The promise jobs ran before the call came back.
    EXPECT_EQ(resolved, dict({{"doubled", Value(42)}}));
    EXPECT_EQ(log, QStringList{QStringLiteral("scheduled")});

    // 4 + 1 is 5, not above 10, so the function resolves. With 40 the sum is 41 and it rejects.
    context.call(QStringLiteral("awaiting"), {JsContext::NativeFunction(resolve), JsContext::NativeFunction(reject), Value(4)});
    EXPECT_EQ(resolved, Value(5));
    context.call(QStringLiteral("awaiting"), {JsContext::NativeFunction(resolve), JsContext::NativeFunction(reject), Value(40)});
    EXPECT_EQ(rejected, QStringLiteral("Error: too big"));
}

TEST(JsContextTest, ValuesWithoutJsonFormBecomeNull)
{
    JsContext context;
    ASSERT_TRUE(context.evaluate(QStringLiteral(R"(
        function cyclic() { const o = {}; o.self = o; return o; }
        function fn() { return function () {}; }
        function big() { return 10n; }
        function nan() { return { v: NaN, d: new Date(Date.UTC(2024, 0, 2)) }; }
    )")).ok());
    // JSON.stringify throws on a cycle and on a BigInt and gives undefined for a function. All
    // three end as the same empty Value.
    EXPECT_EQ(context.call(QStringLiteral("cyclic"), {}).value, Value());
    EXPECT_EQ(context.call(QStringLiteral("fn"), {}).value, Value());
    EXPECT_EQ(context.call(QStringLiteral("big"), {}).value, Value());
    // JSON writes NaN as null and a Date as its ISO text in UTC. Months count from 0 in Date.UTC,
    // so (2024, 0, 2) is the second of January.
    EXPECT_EQ(context.call(QStringLiteral("nan"), {}).value,
              dict({{"v", Value()}, {"d", Value(QStringLiteral("2024-01-02T00:00:00.000Z"))}}));

    // A value our JSON cannot write is refused before the script runs.
    JsContext::CallResult r = context.call(QStringLiteral("fn"), {Value(std::nan(""))});
    // fn takes no parameters and throws nothing, so the NaN argument alone decides this status.
    EXPECT_EQ(r.status, Status::BadArgument);
}

TEST(JsContextTest, StopsScriptsThatRunTooLong)
{
    JsContext context;
    context.setExecutionTimeLimit(0.3);
    ASSERT_TRUE(context.evaluate(QStringLiteral("function spin() { for (;;) {} } function ok() { return 1; }")).ok());
    const auto start = std::chrono::steady_clock::now();
    JsContext::CallResult r = context.call(QStringLiteral("spin"), {});
    EXPECT_EQ(r.status, Status::Threw);
    // The bound is far above the 0.3 limit so that a busy machine does not fail the test. It
    // measures with steady_clock, which changes of the system time do not move.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The context still works afterwards.
    EXPECT_EQ(context.call(QStringLiteral("ok"), {}).value, Value(1));
    // The limit covers top-level code too, not only calls. Without it this line would hang rather
    // than fail.
    EXPECT_FALSE(context.evaluate(QStringLiteral("while (true) {}")).ok());
}

TEST(JsContextTest, ContextsOnThreadsAreIndependent)
{
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is copied because the loop changes it while the threads run. good is shared by
        // reference and outlives them, as they are joined below.
        threads.emplace_back([t, &good] {
            JsContext context;
            if (!context.evaluate(QStringLiteral("var base = %1; function f(x) { let s = 0; for (let i = 0; i < x; i++) s += i; return { v: s + base }; }").arg(t)).ok())
                return;
            bool all = true;
            // The numbers 0 to 999 add up to 499500, and base adds the thread's own t, so thread 3
            // expects 499503. A global leaking from another context would shift the sum.
            for (int i = 0; i < 50; ++i)
                all = all && context.call(QStringLiteral("f"), {Value(1000)}).value["v"] == Value(499500 + t);
            if (all)
                ++good;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A thread counts itself only after all 50 calls were right, so a failed evaluate or a single
    // wrong sum leaves the total below 6.
    EXPECT_EQ(good.load(), 6);
}

// Contexts of one thread share its engine, never their globals or their time limits: state a
// script leaves behind stays in its own context, and a short limit stops only its own context.
TEST(JsContextTest, ContextsOfOneThreadKeepTheirOwnGlobalsAndLimits)
{
    const QString source = QStringLiteral("var n = 0; function inc() { n += 1; return { n: n }; }");
    JsContext first;
    ASSERT_TRUE(first.evaluate(source).ok());
    for (int i = 0; i < 3; ++i)
        first.call(QStringLiteral("inc"), {});
    JsContext second;
    ASSERT_TRUE(second.evaluate(source).ok());
    EXPECT_EQ(second.call(QStringLiteral("inc"), {}).value["n"], Value(1));
    // This is the check that tells shared globals from separate ones. If n were shared, loading
    // the source again would have set it back to 0, and after second's call this one would give 2,
    // not 4.
    EXPECT_EQ(first.call(QStringLiteral("inc"), {}).value["n"], Value(4));
    second.defineFunction(QStringLiteral("onlyHere"), [](const Value&, const QString&) {});
    EXPECT_TRUE(second.hasFunction(QStringLiteral("onlyHere")));
    EXPECT_FALSE(first.hasFunction(QStringLiteral("onlyHere")));

    JsContext hasty;
    hasty.setExecutionTimeLimit(0.2);
    ASSERT_TRUE(hasty.evaluate(QStringLiteral("function spin() { for (;;) {} }")).ok());
    // The loop lasts 600 ms, three times hasty's limit. It runs after hasty has been stopped, so a
    // limit or a stop left behind in the shared engine would end it early.
    ASSERT_TRUE(first.evaluate(QStringLiteral("function slow() { const end = Date.now() + 600; while (Date.now() < end) {} return { done: true }; }")).ok());
    EXPECT_EQ(hasty.call(QStringLiteral("spin"), {}).status, Status::Threw);
    const JsContext::CallResult slow = first.call(QStringLiteral("slow"), {});
    EXPECT_EQ(slow.status, Status::Returned);
    EXPECT_EQ(slow.value["done"], Value(true));
}

TEST(JsContextTest, OneContextSharedBetweenThreadsIsSerialised)
{
    JsContext context;
    // inc reads n, idles, then writes v + 1. Two calls overlapping in that gap would both write
    // the same number and lose a step.
    ASSERT_TRUE(context.evaluate(QStringLiteral("var n = 0; function inc() { const v = n; for (let i = 0; i < 100; i++) {} n = v + 1; return { n: n }; }")).ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                context.call(QStringLiteral("inc"), {});
        });
    for (auto& thread : threads)
        thread.join();
    // 4 threads with 200 calls each make 800, and this call adds one more.
    EXPECT_EQ(context.call(QStringLiteral("inc"), {}).value["n"], Value(801));
}
