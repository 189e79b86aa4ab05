/*
 * Checks that a native function set with defineValueFunction can answer the calling script with a
 * Value.
 */
#include "platform/js/JsContext.h"

#include <gtest/gtest.h>

TEST(JsValueFunctionTest, NativeFunctionsAnswerValues)
{
    JsContext context;
    context.defineValueFunction(QStringLiteral("lookup"), [](const Value& argument, const QString&) -> Value {
        const QString key = argument.dictionaryValue().value(QStringLiteral("key")).stringValue();
        // An empty Value arrives in the script as undefined, not null; the strict comparison in
        // ask would tell the two apart.
        if (key == QLatin1String("none"))
            return Value();
        Value::Dictionary answer;
        answer.insert(QStringLiteral("echo"), Value(key));
        // Spliced into source, this text would end the string and throw, so the call would not
        // come back as Returned.
        answer.insert(QStringLiteral("quote"), Value(QStringLiteral("\"); throw 1; (\"")));
        return Value(answer);
    });
    ASSERT_TRUE(context.evaluate(QStringLiteral(R"(
        function ask(key) {
            const answer = lookup({ key: key });
            if (answer === undefined) return "undefined";
            return answer.echo + "|" + answer.quote;
        }
    )")).ok());
    // The key is outside ASCII, so its encoding is checked on both crossings.
    const JsContext::CallResult found = context.call(QStringLiteral("ask"), {Value(QStringLiteral("ä"))});
    ASSERT_EQ(found.status, JsContext::CallResult::Status::Returned);
    // The text reaches the script as a value, never as source.
    EXPECT_EQ(found.value.stringValue(), QStringLiteral("ä|\"); throw 1; (\""));
    EXPECT_EQ(context.call(QStringLiteral("ask"), {Value(QStringLiteral("none"))}).value.stringValue(),
              QStringLiteral("undefined"));
}
