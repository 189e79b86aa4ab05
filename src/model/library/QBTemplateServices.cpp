/*
 * Builds the default templates as keyed archives of arrays that mix literal texts with token
 * objects, and renders reference numbers back out of such archives. Patterns are written through
 * token() and archive(); renderReference() goes the other way, through an unarchiver set up with
 * tokenClasses() and a per-thread cache of the parsed parts. Both directions use ArchivedToken, so
 * its class names and text keys must agree on both sides. The services that shared() hands out are
 * one process-wide instance, replaced through install() under a mutex.
 */
#include "model/library/QBTemplateServices.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"

#include <QRegularExpression>

#include <mutex>
#include <vector>

namespace {

// A token as the export subsystem archives it: its class chain and the texts "title", "key"
// and "option".
class ArchivedToken : public Archivable {
public:
    ArchivedToken(QString kind, QString title, QString key, std::optional<QString> option)
        : m_kind(std::move(kind)), m_title(std::move(title)), m_key(std::move(key)), m_option(std::move(option))
    {
    }

    QString className() const override { return m_kind; }
    QStringList classChain() const override
    {
        // The chain runs from the most specific class to the root: "QBTokenDate" gives
        // QBTokenDate, QBToken, NSObject, while "QBToken" itself gives QBToken, NSObject, so the
        // base is not listed twice.
        QStringList chain{m_kind};
        if (m_kind != QLatin1String("QBToken"))
            chain.append(QStringLiteral("QBToken"));
        chain.append(QStringLiteral("NSObject"));
        return chain;
    }
    void encode(KeyedArchiver& archiver) const override
    {
        archiver.encodeString(QStringLiteral("title"), m_title);
        archiver.encodeString(QStringLiteral("key"), m_key);
        // Without an option the key is left out, which keeps "no option" distinct from an empty
        // option text.
        if (m_option)
            archiver.encodeString(QStringLiteral("option"), *m_option);
    }

    const QString& kind() const { return m_kind; }
    const QString& key() const { return m_key; }
    const std::optional<QString>& option() const { return m_option; }

private:
    QString m_kind;
    QString m_title;
    QString m_key;
    std::optional<QString> m_option;
};

// Only the title goes through lc(). The kind and the key stay fixed, and these are what
// parseReferenceTemplate() matches on, so the wording of a title cannot change how a template
// renders.
ArchiveObject token(const char* kind, const char* title, const char* key, std::optional<QString> option = std::nullopt)
{
    return std::make_shared<ArchivedToken>(QString::fromUtf8(kind), lc(QString::fromUtf8(title)),
                                           QString::fromUtf8(key), std::move(option));
}

// Takes the elements by value so that they can be moved into the root array. A failure is logged
// here and becomes nullopt, which the pattern methods pass on unchanged.
std::optional<QByteArray> archive(ArchiveObject::Array elements)
{
    const Result<QByteArray> data = KeyedArchiver::archivedData(ArchiveObject(std::move(elements)));
    if (!data) {
        logError(QStringLiteral("Archiving a template failed: ") + data.error().message);
        return std::nullopt;
    }
    return data.value();
}

// The kinds that may be decoded, built once on first use and shared by all threads. A kind newly
// used in a pattern above or below has to be added to this list as well, or reading does not know
// it.
const KeyedArchiveClasses& tokenClasses()
{
    static const KeyedArchiveClasses classes = [] {
        KeyedArchiveClasses c;
        for (const char* kind : {"QBToken", "QBTokenDate", "QBTokenCurrency", "QBTokenAmount", "QBTokenNet",
                 "QBTokenTax", "QBTokenUID", "QBTokenCounter", "QBTokenTags"}) {
            const QString name = QString::fromUtf8(kind);
            // The name is captured by value because the function runs long after this turn of the
            // loop has ended.
            c.allow(name, [name](KeyedUnarchiver& unarchiver) -> Result<std::shared_ptr<Archivable>> {
                auto title = unarchiver.decodeString(QStringLiteral("title"));
                auto key = unarchiver.decodeString(QStringLiteral("key"));
                auto option = unarchiver.decodeString(QStringLiteral("option"));
                // A decoding error rejects the token. A title or key that decodes to nothing
                // becomes an empty text instead, and an option that decodes to nothing stays
                // absent.
                if (!title)
                    return title.error();
                if (!key)
                    return key.error();
                if (!option)
                    return option.error();
                return std::shared_ptr<Archivable>(std::make_shared<ArchivedToken>(
                    name, title->value_or(QString()), key->value_or(QString()), *option));
            });
        }
        return c;
    }();
    return classes;
}

std::mutex servicesMutex;

// The slot is filled with the model's own forms on first use. Call this only with servicesMutex
// held, since the reference gives access to the shared pointer itself.
std::shared_ptr<QBTemplateServices>& installed()
{
    static std::shared_ptr<QBTemplateServices> services = std::make_shared<QBTemplateServices>();
    return services;
}

}  // namespace

QBTemplateServices::~QBTemplateServices() = default;

// Archives are built anew on each call, so the titles are the ones lc() gives at that moment. The
// array order is the order of the rendered text: "exportPattern" starts with the category title,
// then "/", the date, "-" and so on.
std::optional<QByteArray> QBTemplateServices::defaultPatternForKey(const QString& settingKey) const
{
    if (settingKey == QLatin1String("exportPattern"))
        return archive({token("QBToken", "Category", "category.title"), QStringLiteral("/"),
            token("QBTokenDate", "Date", "date", QStringLiteral("iso")), QStringLiteral("-"),
            token("QBToken", "Contact", "sender.title"), QStringLiteral("-"),
            token("QBTokenUID", "Unique ID", "uid", QStringLiteral("short"))});
    if (settingKey == QLatin1String("topLeftPattern"))
        return archive({token("QBToken", "Reference", "name")});
    if (settingKey == QLatin1String("topRightPattern"))
        return archive({token("QBTokenDate", "Date", "date", QStringLiteral("iso"))});
    if (settingKey == QLatin1String("bottomLeftPattern"))
        return archive({token("QBToken", "Title", "title")});
    if (settingKey == QLatin1String("bottomRightPattern"))
        return archive({token("QBTokenAmount", "Amount", "gross")});
    if (settingKey == QLatin1String("referencePattern"))
        return archive({token("QBTokenCounter", "Counter", "counter", QStringLiteral("default"))});
    return std::nullopt;
}

// For the prefix "R-", 4 digits and an empty suffix the array holds "R-", a counter token with the
// option "4", and "". renderReference() turns that and the counter 7 into "R-0007".
std::optional<QByteArray> QBTemplateServices::referencePattern(const QString& prefix, int digits,
                                                               const QString& suffix) const
{
    return archive({prefix, token("QBTokenCounter", "Counter", "counter", QString::number(digits)), suffix});
}

namespace {

// A reference template read into its parts: literal texts and counter tokens (with their minimum
// digits). Other tokens render nothing.
struct ReferenceTemplate {
    struct Part {
        QString text;
        int digits = -1;  // -1: a literal text
    };
    bool valid = false;
    std::vector<Part> parts;
    // Whether a literal may hold white space (any character beyond printable ASCII counts), which
    // rendering folds and trims; digits never do.
    bool hasWhiteSpace = false;
};

ReferenceTemplate parseReferenceTemplate(const QByteArray& templateData)
{
    ReferenceTemplate parsed;
    const Result<ArchiveObject> root = KeyedUnarchiver::unarchivedObject(templateData, tokenClasses());
    // Data that cannot be unarchived, or whose root is no array, leaves `valid` false. An array
    // without a usable part is still valid and only renders empty; renderReference() answers
    // nothing in both cases.
    if (!root || root->kind() != ArchiveObject::Kind::Array)
        return parsed;
    parsed.valid = true;
    for (const ArchiveObject& element : root->array()) {
        if (element.kind() == ArchiveObject::Kind::Value && element.value().isString()) {
            ReferenceTemplate::Part part;
            part.text = element.value().stringValue();
            // Each character outside 0x21 to 0x7e sets the flag. An accented letter sets it too,
            // which costs one folding pass that changes nothing; a space that went unnoticed would
            // change the result.
            for (const QChar c : part.text)
                parsed.hasWhiteSpace = parsed.hasWhiteSpace || c.unicode() <= 0x20 || c.unicode() >= 0x7f;
            parsed.parts.push_back(std::move(part));
            continue;
        }
        const auto counterToken = element.objectAs<ArchivedToken>();
        if (!counterToken || counterToken->kind() != QLatin1String("QBTokenCounter")
            || counterToken->key() != QLatin1String("counter"))
            continue;
        ReferenceTemplate::Part part;
        // toInt() gives 0 for a text that is no number, such as "default", so that counter renders
        // without padding. 0 still marks a counter, because only a negative value means a literal.
        part.digits = counterToken->option() ? counterToken->option()->toInt() : 0;
        parsed.parts.push_back(std::move(part));
    }
    return parsed;
}

// Confirming many documents renders one template for each of them: it is read once per thread
// while it stays the same.
const ReferenceTemplate& referenceTemplate(const QByteArray& templateData)
{
    // The returned reference points at these thread-local objects. It holds its content until the
    // same thread asks for a different template, so use it before the next call and do not keep
    // it.
    thread_local QByteArray data;
    thread_local ReferenceTemplate parsed;
    thread_local bool filled = false;
    // `filled` is needed because `data` starts out empty: without it, empty template data would
    // match before anything had been parsed.
    if (!filled || data != templateData) {
        parsed = parseReferenceTemplate(templateData);
        data = templateData;
        filled = true;
    }
    return parsed;
}

}  // namespace

std::optional<QString> QBTemplateServices::renderReference(const QByteArray& templateData, std::int64_t counter,
                                                           const QDateTime& today) const
{
    Q_UNUSED(today);
    const ReferenceTemplate& parsed = referenceTemplate(templateData);
    if (!parsed.valid)
        return std::nullopt;
    QString text;
    for (const ReferenceTemplate::Part& part : parsed.parts) {
        if (part.digits < 0) {
            text += part.text;
            continue;
        }
        const QString plain = QString::number(counter < 0 ? -counter : counter);
        // Padding starts at 2 digits: with 3 digits the counter 7 gives "007", while 1234 stays
        // "1234", since rightJustified() does not truncate here. The sign is put in front and not
        // counted, so -7 gives "-007".
        const QString padded = part.digits >= 2 ? plain.rightJustified(part.digits, u'0') : plain;
        if (counter < 0)
            text += u'-';
        text += padded;
    }
    // Folding runs over the joined text, so white space that meets across two literals collapses
    // as well. The prefix " No.  " with the counter 7 gives "No. 7".
    if (parsed.hasWhiteSpace) {
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
        text = text.replace(whiteSpace, QStringLiteral(" ")).trimmed();
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

const QBTemplateServices& QBTemplateServices::shared()
{
    std::lock_guard lock(servicesMutex);
    return *installed();
}

void QBTemplateServices::install(std::shared_ptr<QBTemplateServices> services)
{
    std::lock_guard lock(servicesMutex);
    // The pointer is tested before it is moved, and a null one is replaced by a new object, so the
    // slot is never empty when shared() dereferences it.
    installed() = services ? std::move(services) : std::make_shared<QBTemplateServices>();
}
