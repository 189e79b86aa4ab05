/*
 * Replaces the places where payment code would wait for a person with recorders and prepared
 * answers. SetUp installs them; the code under test then calls RecordingUI and the two responders,
 * which write to recorded and proposedNames and answer from savePath. A test therefore sets
 * savePath and the settings before it pays and reads the records afterwards. The free functions
 * work apart from the fixture: they run xmllint and zbarimg as outside processes and report a
 * failed run through their return value.
 */
#pragma once
// The inspector fixture with what the payment tests add: rates and payer settings of the library,
// answered alerts and save panels, and the tools that read SEPA files and QR codes back.
#include "InspectorFixture.h"

#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBBillvaneSettings.h"
#include "model/SenderEntity.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/inspector/QBInfoBank.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBSavePanel.h"

#include <QProcess>
#include <QStandardPaths>

namespace paymenttest {

using inspectortest::spin;

// Goes through text rather than a double, so that an amount such as 0.004 is exact.
inline Decimal dec(const char* text) { return Decimal::fromString(QString::fromLatin1(text)); }

// The alerts shown, and how often the settings window was asked for.
struct Recorded {
    QStringList alerts;        // message texts
    QStringList informative;
    int settingsShown = 0;
};

// Counts into a Recorded it does not own. Assigning recorded = {} in a test resets the same
// object, so the reference goes on counting correctly.
class RecordingUI : public QBLibraryUI {
public:
    explicit RecordingUI(Recorded& recorded) : m_recorded(recorded) {}
    void showSettingsWindow(QBBillvaneLibraryBase&) override { ++m_recorded.settingsShown; }

private:
    Recorded& m_recorded;
};

// Runs a tool; its standard output, or nothing when it did not run or failed.
inline std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments, QString* errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished() also returns false when the program could not be started, so a missing
    // tool and a run of over 60 seconds end here alike. The exit status catches a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        if (errors)
            *errors = QStringLiteral("did not finish");
        return std::nullopt;
    }
    // Taken before the exit code is looked at, so a failing run still hands its messages to the
    // caller.
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The folder for review output, when VANTEO_TEST_ARTIFACTS names one.
inline QString artifactsFolder() { return qEnvironmentVariable("VANTEO_TEST_ARTIFACTS"); }

// The current test's name, for artefact files ("Suite.Test" with a row name).
inline QString artifactName(const QString& row, const QString& suffix)
{
    // Null outside a running test, so this may only be called from a test or its fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
    if (!row.isEmpty())
        name += QLatin1Char('-') + row;
    // Blanks and other special characters become underscores, while hyphens stay: the row
    // "many-byte letters" ends as "-many-byte_letters". The suffix is added afterwards and is not
    // changed.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return name + suffix;
}

inline void keepArtifact(const QString& row, const QString& suffix, const QByteArray& bytes)
{
    const QString folder = artifactsFolder();
    if (folder.isEmpty())
        return;
    testsupport::writeFile(QDir(folder).filePath(artifactName(row, suffix)), bytes);
}

// The text at a path of element names ("GrpHdr/MsgId"), namespaces ignored.
inline QString xpathText(const QString& file, const QString& path)
{
    QStringList steps;
    // An unprefixed name in XPath 1.0 matches only elements without a namespace, and the SEPA
    // files declare one; hence the local-name() test in each step.
    for (const QString& name : path.split(QLatin1Char('/')))
        steps << QStringLiteral("*[local-name()='%1']").arg(name);
    const QString expression = QStringLiteral("string(//") + steps.join(QLatin1Char('/')) + QLatin1Char(')');
    const std::optional<QByteArray> out = runTool(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    // A marker instead of empty text, which would look like a missing element.
    if (!out)
        return QStringLiteral("<xmllint failed>");
    QString text = QString::fromUtf8(*out);
    // xmllint ends its answer with a line break of its own.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// How many elements a path of names matches.
inline int xpathCount(const QString& file, const QString& path)
{
    QStringList steps;
    for (const QString& name : path.split(QLatin1Char('/')))
        steps << QStringLiteral("*[local-name()='%1']").arg(name);
    const QString expression = QStringLiteral("count(//") + steps.join(QLatin1Char('/')) + QLatin1Char(')');
    const std::optional<QByteArray> out = runTool(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    // -1 cannot be a count, so a failed run differs from no match, which is 0.
    return out ? QString::fromUtf8(*out).trimmed().toInt() : -1;
}

// Validates the file against the schema in the shared corpus; the tool's complaint otherwise.
inline QString schemaErrors(const QString& file, const QString& schema)
{
    QString errors;
    const QString xsd = QDir(testsupport::sharedCorpusDir()).filePath(QStringLiteral("sepa/") + schema);
    // With --noout a valid file prints nothing, so success is an optional holding empty bytes. The
    // test is for has-a-value, not for content.
    if (runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"), xsd, file}, &errors))
        return QString();
    // Callers take an empty string as valid, so a failure without messages still needs a text.
    return errors.isEmpty() ? QStringLiteral("xmllint failed") : errors;
}

// The bytes a QR code image holds, read by zbar as bytes (its guess of a character set would
// garble umlauts).
inline std::optional<QByteArray> decodeQr(const QString& png)
{
    std::optional<QByteArray> out =
        runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), png});
    return out;
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper. It needs a void function, and name must be a string literal since it is
// pasted into the message.
#define REQUIRE_TOOL(name)                                                                          \
    do {                                                                                            \
        if (QStandardPaths::findExecutable(QStringLiteral(name)).isEmpty())                         \
            GTEST_SKIP() << name " is not installed (scripts/install-deps installs it)";            \
    } while (0)

class PaymentTest : public inspectortest::InspectorTest {
protected:
    void SetUp() override
    {
        inspectortest::InspectorTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        QBLibraryUI::setShared(std::make_shared<RecordingUI>(recorded));
        // Both lists grow together, so equal indexes belong to the same alert. The answer is the
        // first button, and the paying code continues as if it had been pressed.
        QBAlert::setResponder([this](const QBAlert& alert) {
            recorded.alerts << alert.messageText;
            recorded.informative << alert.informativeText;
            return int(QBAlert::firstButtonReturn);
        });
        // Reads savePath when the panel is asked, not when the responder is installed, so a test
        // can change the answer between two payments. std::nullopt stands for a cancelled panel.
        QBSavePanel::setResponder([this](const QBSavePanel& panel) -> std::optional<QString> {
            proposedNames << panel.nameFieldStringValue;
            return savePath;
        });
        ASSERT_TRUE(m_files.isValid());
        savePath = m_files.filePath(QStringLiteral("sepa.xml"));
    }

    void TearDown() override
    {
        // The responders capture this and must be gone before the fixture is destroyed.
        QBAlert::setResponder({});
        QBSavePanel::setResponder({});
        inspectortest::InspectorTest::TearDown();
    }

    QBBillvaneSettings* settings() { return library->settings(); }

    void setRates(const QStringList& rates)
    {
        Value::Array values;
        for (const QString& rate : rates)
            values.append(Value(rate));
        settings()->setTaxRates(values);
    }

    void setPayer(const QString& name, const QString& iban, const std::optional<QString>& bic)
    {
        // A null QString clears the setting, while an empty but non-null one is stored as text;
        // the tests use both. For the BIC, std::nullopt does the clearing.
        settings()->setObject(name.isNull() ? Value() : Value(name), QStringLiteral("SepaDebitorName"));
        settings()->setObject(iban.isNull() ? Value() : Value(iban), QStringLiteral("SepaDebitorIBAN"));
        settings()->setObject(bic ? Value(*bic) : Value(), QStringLiteral("SepaDebitorBIC"));
    }

    void setDefaultCurrency(const QString& code)
    {
        settings()->setObject(Value(code), QStringLiteral("QBDefaultCurrency"));
    }

    void setMethod(const QString& method)
    {
        // The method lives in the user defaults, unlike the payer data, which belongs to the
        // library settings.
        QBUserDefaults::standard()->setObject(method.isEmpty() ? Value() : Value(method), QBInfoBank::payAppKey);
    }
    QString storedMethod() const { return QBUserDefaults::standard()->stringForKey(QBInfoBank::payAppKey); }

    SenderEntity* makeSender(const QString& title, const QString& iban = QString())
    {
        auto* sender = SenderEntity::makeWithMOC(moc);
        sender->setTitle(title);
        if (!iban.isEmpty())
            sender->setIban(iban);
        moc->processPendingChanges();
        return sender;
    }

    // A null gross leaves the amount unset, which is a different case from "0". An empty iban
    // likewise leaves the document without one.
    DocumentEntity* makeDebit(const char* gross, const QString& currency = QStringLiteral("EUR"),
                              const QString& iban = QString())
    {
        DocumentEntity* doc = makeReceipt(currency);
        if (gross)
            doc->setGross(dec(gross));
        if (!iban.isEmpty())
            DocumentEntityAccessors::setIban(doc, iban);
        moc->processPendingChanges();
        return doc;
    }

    QString filePath(const QString& name) const { return m_files.filePath(name); }

    Recorded recorded;
    // The file names offered, in order; empty as long as no save panel was asked for.
    QStringList proposedNames;
    std::optional<QString> savePath;

private:
    // QTemporaryDir deletes the folder with the fixture, so results worth keeping have to go
    // through keepArtifact().
    QTemporaryDir m_files;
};

}  // namespace paymenttest
