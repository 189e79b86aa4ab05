/*
 * Renders token templates to texts or file paths and converts them to and from keyed archives.
 * Archived data is decoded, then each token looks up its value in the object by key path and
 * formats it with its option; the pieces are joined and tidied. Token kinds change single steps by
 * overriding virtual methods, while the joining stays in one place. In archives a token is known
 * by its class name, which must be registered in the table of allowed classes to be read back.
 */
#include "export/QBToken.h"

#include "export/QBTokenAmount.h"
#include "export/QBTokenCounter.h"
#include "export/QBTokenCurrency.h"
#include "export/QBTokenDate.h"
#include "export/QBTokenNet.h"
#include "export/QBTokenTags.h"
#include "export/QBTokenTax.h"
#include "export/QBTokenUID.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelLogger.h"

#include <QDateTime>

#include <exception>

namespace {

// Decoding a template costs far more than rendering it, and a list or an export renders one
// template for each of its documents: the template last decoded on this thread is kept.
std::optional<TokenTemplate> decodedTemplate(const QByteArray& templateData)
{
    // Templates are compared by content, so an edited template is decoded anew. A failed decoding
    // is kept as well, so unreadable data is logged once and not for each document in a row. The
    // returned list shares its tokens with the kept one, so callers must not change them.
    thread_local bool decoded = false;
    thread_local QByteArray lastData;
    thread_local std::optional<TokenTemplate> lastTemplate;
    if (!decoded || lastData != templateData) {
        lastTemplate = billvaneDataUnserialize(templateData);
        lastData = templateData;
        decoded = true;
    }
    return lastTemplate;
}

// Builds the reader for one token kind, which needs a constructor taking title, key and option. A
// decoding error ends the reading, but a missing entry does not: key and option stay unset, and a
// missing title becomes "Test".
template <typename Kind>
KeyedArchiveClasses::Factory factoryOf()
{
    return [](KeyedUnarchiver& unarchiver) -> Result<std::shared_ptr<Archivable>> {
        Result<std::optional<QString>> title = unarchiver.decodeString(QStringLiteral("title"));
        if (!title)
            return title.error();
        Result<std::optional<QString>> key = unarchiver.decodeString(QStringLiteral("key"));
        if (!key)
            return key.error();
        Result<std::optional<QString>> option = unarchiver.decodeString(QStringLiteral("option"));
        if (!option)
            return option.error();
        const QString shownTitle = title->value_or(QStringLiteral("Test"));
        return std::shared_ptr<Archivable>(std::make_shared<Kind>(shownTitle, *key, *option));
    };
}

enum class Rendering { Text, FilePath };

// Keeps a rendered path inside the folder it is placed in: no root, no empty, "." or ".."
// components.
QString containedPath(const QString& path)
{
    // Unwanted components are dropped, not resolved: "/a/../b//c" becomes "a/b/c".
    QStringList kept;
    for (const QString& component : path.split(u'/')) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            continue;
        kept.append(component);
    }
    return kept.join(u'/');
}

// The shared path of both kinds of rendering; `operation` only names the caller in the log. An
// exception from any token gives up the whole text, not just that token's part.
std::optional<QString> render(const TokenObject& object, const TokenTemplate& tokenTemplate, Rendering rendering,
                              const char* operation)
{
    try {
        QString joined;
        for (const TokenTemplateElement& element : tokenTemplate) {
            if (const QString* literal = std::get_if<QString>(&element)) {
                joined += *literal;
                continue;
            }
            const std::shared_ptr<QBToken>& token = std::get<std::shared_ptr<QBToken>>(element);
            if (!token)
                continue;
            const std::optional<QString> text = token->transformedObject(object);
            if (!text)
                continue;
            // Only token texts are cleaned, before joining, so a slash in a value can't create a
            // folder. The literal "2024/" followed by the value "A/B" gives "2024/A-B".
            joined += rendering == Rendering::FilePath
                ? stringBySanitizingFileNameWithReplacement(*text, QStringLiteral("-"))
                : *text;
        }
        // Collapsing after the join also closes the gap left by a token without a value: "Inv ",
        // nothing and " 12" become "Inv 12".
        QString result = collapse(joined);
        if (rendering == Rendering::FilePath)
            result = strip(containedPath(result));
        // Dropping a component can bring a space to the front, as in "./ a", so the path is
        // stripped once more.
        if (result.isEmpty())
            return std::nullopt;
        return result;
    } catch (const std::exception& exception) {
        logError(QStringLiteral("%1: %2"), QString::fromLatin1(operation), QString::fromUtf8(exception.what()));
        return std::nullopt;
    }
}

}  // namespace

QBToken::QBToken(std::optional<QString> title, std::optional<QString> key, std::optional<QString> option)
    : m_title(std::move(title)), m_key(std::move(key)), m_option(std::move(option))
{
}

QBToken::~QBToken() = default;

// The base kind has no use for the option.
std::optional<QString> QBToken::stringForValue(const Value& value, const std::optional<QString>&) const
{
    if (value.isNull())
        return std::nullopt;
    return value.description();
}

std::optional<QList<TokenOption>> QBToken::options(const TokenSettings&) const
{
    return std::nullopt;
}

Value QBToken::sampleValue(const TokenSettings&) const
{
    // The sample is read with the plain key, not through keyPathForKey(), because its entries are
    // named "gross" and not "qzReadGross".
    if (m_key)
        return ValueTokenObject::valueAtKeyPath(sample(), *m_key);
    return m_title ? Value(*m_title) : Value();
}

std::optional<QString> QBToken::transformedObject(const TokenObject& object) const
{
    // A token without a key still asks for a text, with a null value, so that a kind can supply
    // one that needs no value. The base kind returns nothing.
    if (!m_key)
        return stringForValue(Value(), m_option);
    return stringForValue(object.valueForKeyPath(keyPathForKey(*m_key)), m_option);
}

QString QBToken::sampleString(const TokenSettings& settings) const
{
    // stringForValue() is virtual, so the preview is formatted the same way as the rendered text.
    return stringForValue(sampleValue(settings), m_option).value_or(description());
}

QString QBToken::displayString(const TokenSettings& settings) const
{
    const QString title = m_title.value_or(QString());
    const std::optional<QList<TokenOption>> all = options(settings);
    if (!all || !m_option)
        return title;
    // With the options "short" and "long" on a token titled "Date", choosing "long" shows "Date
    // (long)", and choosing "short", the default, shows "Date". A stored option that is not in the
    // list also shows the title alone.
    for (qsizetype i = 0; i < all->size(); ++i) {
        if (all->at(i).id == *m_option)
            return i >= 1 ? QStringLiteral("%1 (%2)").arg(title, all->at(i).title) : title;
    }
    return title;
}

bool QBToken::hasMenu(const TokenSettings& settings) const
{
    const std::optional<QList<TokenOption>> all = options(settings);
    // One option is enough here, while menuOptions() asks for two.
    return all && !all->isEmpty();
}

std::optional<QList<TokenOption>> QBToken::menuOptions(const TokenSettings& settings) const
{
    std::optional<QList<TokenOption>> all = options(settings);
    if (!all || all->size() < 2)
        return std::nullopt;
    return all;
}

QString QBToken::description() const
{
    return QStringLiteral("<#%1>").arg(m_title.value_or(QString()));
}

std::shared_ptr<QBToken> QBToken::copy() const
{
    // make() is virtual, so a kind that overrides it gets a copy of its own type. A kind that
    // doesn't would be copied as a plain QBToken.
    return make(m_title, m_key, m_option);
}

Value QBToken::sample()
{
    // Category and sender are nested dictionaries so that key paths such as "category.title"
    // resolve as they do on a document.
    Value::Dictionary category;
    category.insert(QStringLiteral("title"), Value(lc(QStringLiteral("Category"))));
    Value::Dictionary sender;
    sender.insert(QStringLiteral("title"), Value(lc(QStringLiteral("Sender"))));
    Value::Dictionary values;
    values.insert(QStringLiteral("date"), Value(QDateTime::currentDateTime()));
    // The date is the current time, so previews with a date change from call to call.
    values.insert(QStringLiteral("gross"), Value(Decimal::fromString(u"123.45")));
    values.insert(QStringLiteral("title"), Value(lc(QStringLiteral("Title"))));
    values.insert(QStringLiteral("name"), Value(QStringLiteral("123")));
    values.insert(QStringLiteral("notes"), Value(lc(QStringLiteral("Notes"))));
    values.insert(QStringLiteral("category"), Value(std::move(category)));
    values.insert(QStringLiteral("sender"), Value(std::move(sender)));
    return Value(std::move(values));
}

// Applied at rendering time only; the token and its archive keep the short key.
QString QBToken::keyPathForKey(const QString& key)
{
    if (key == QLatin1String("gross"))
        return QStringLiteral("qzReadGross");
    if (key == QLatin1String("net"))
        return QStringLiteral("qzReadNet");
    if (key == QLatin1String("paymentDate"))
        return QStringLiteral("qzReadPaymentDate");
    if (key == QLatin1String("tax"))
        return QStringLiteral("qzReadTax");
    return key;
}

std::optional<QString> QBToken::stringForObject(const TokenObject& object, const TokenTemplate& tokenTemplate)
{
    return render(object, tokenTemplate, Rendering::Text, "stringForObject");
}

std::optional<QString> QBToken::stringForObject(const TokenObject& object, const QByteArray& templateData)
{
    // Unreadable data and a template that renders to nothing give the caller the same answer.
    const std::optional<TokenTemplate> tokenTemplate = decodedTemplate(templateData);
    if (!tokenTemplate)
        return std::nullopt;
    return stringForObject(object, *tokenTemplate);
}

std::optional<QString> QBToken::filePathForObject(const TokenObject& object, const TokenTemplate& tokenTemplate)
{
    return render(object, tokenTemplate, Rendering::FilePath, "filePathForObject");
}

std::optional<QString> QBToken::filePathForObject(const TokenObject& object, const QByteArray& templateData)
{
    // Uses the same kept template as the text rendering, so switching between the two with one
    // template costs no new decoding.
    const std::optional<TokenTemplate> tokenTemplate = decodedTemplate(templateData);
    if (!tokenTemplate)
        return std::nullopt;
    return filePathForObject(object, *tokenTemplate);
}

QString QBToken::className() const
{
    // The chain must not be empty and must start with the most derived class, since its first name
    // is what the archive stores.
    return kindChain().constFirst();
}

QStringList QBToken::classChain() const
{
    QStringList chain = kindChain();
    // The root class closes the chain, as keyed archives list a class with all its superclasses.
    chain.append(QStringLiteral("NSObject"));
    return chain;
}

void QBToken::encode(KeyedArchiver& archiver) const
{
    // Unset values are left out instead of being written as empty texts, which keeps the two apart
    // on reading. A token without a title does not come back the same, because the reader fills in
    // "Test".
    if (m_title)
        archiver.encodeString(QStringLiteral("title"), *m_title);
    if (m_key)
        archiver.encodeString(QStringLiteral("key"), *m_key);
    if (m_option)
        archiver.encodeString(QStringLiteral("option"), *m_option);
}

QStringList QBToken::kindChain() const
{
    // A kind that overrides this must put its own name first and use the name registered in
    // archiveClasses().
    return {QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBToken::make(std::optional<QString> title, std::optional<QString> key,
                                       std::optional<QString> option) const
{
    // Each kind overrides this to build its own type; copy() depends on it.
    return std::make_shared<QBToken>(std::move(title), std::move(key), std::move(option));
}

const KeyedArchiveClasses& QBToken::archiveClasses()
{
    // Built once on first use; C++ makes that initialisation thread-safe. A new token kind has to
    // be added here under the name it writes, or templates that contain it can't be read back.
    static const KeyedArchiveClasses classes = [] {
        KeyedArchiveClasses c;
        c.allow(QStringLiteral("QBToken"), factoryOf<QBToken>());
        c.allow(QStringLiteral("QBTokenDate"), factoryOf<QBTokenDate>());
        c.allow(QStringLiteral("QBTokenCurrency"), factoryOf<QBTokenCurrency>());
        c.allow(QStringLiteral("QBTokenAmount"), factoryOf<QBTokenAmount>());
        c.allow(QStringLiteral("QBTokenNet"), factoryOf<QBTokenNet>());
        c.allow(QStringLiteral("QBTokenTax"), factoryOf<QBTokenTax>());
        c.allow(QStringLiteral("QBTokenUID"), factoryOf<QBTokenUID>());
        c.allow(QStringLiteral("QBTokenCounter"), factoryOf<QBTokenCounter>());
        c.allow(QStringLiteral("QBTokenTags"), factoryOf<QBTokenTags>());
        return c;
    }();
    return classes;
}

QByteArray billvaneDataSerialize(const TokenTemplate& tokenTemplate)
{
    ArchiveObject::Array elements;
    // Order matters, as the list is the text from left to right. Literals are stored as plain
    // texts and tokens as objects.
    for (const TokenTemplateElement& element : tokenTemplate) {
        if (const QString* literal = std::get_if<QString>(&element))
            elements.append(ArchiveObject(*literal));
        else
            elements.append(ArchiveObject(std::get<std::shared_ptr<QBToken>>(element)));
    }
    Result<QByteArray> data = KeyedArchiver::archivedData(ArchiveObject(std::move(elements)));
    if (!data) {
        logError(QStringLiteral("billvaneDataSerialize: ") + data.error().message);
        // Empty data serves as the failure signal; billvaneDataUnserialize() takes it as no
        // template.
        return QByteArray();
    }
    return std::move(data).value();
}

std::optional<TokenTemplate> billvaneDataUnserialize(const QByteArray& data)
{
    // Empty data is an ordinary case and is not logged, unlike the failures below.
    if (data.isEmpty())
        return std::nullopt;
    const Result<ArchiveObject> root = KeyedUnarchiver::unarchivedObject(data, QBToken::archiveClasses());
    if (!root) {
        logError(QStringLiteral("billvaneDataUnserialize: ") + root.error().message);
        return std::nullopt;
    }
    if (root->kind() != ArchiveObject::Kind::Array) {
        logError(QStringLiteral("billvaneDataUnserialize: the archive holds no template"));
        return std::nullopt;
    }
    TokenTemplate tokenTemplate;
    for (const ArchiveObject& element : root->array()) {
        // An element is accepted as a text first, then as a token of any kind.
        if (element.kind() == ArchiveObject::Kind::Value && element.value().isString()) {
            tokenTemplate.append(element.value().stringValue());
        } else if (std::shared_ptr<QBToken> token = element.objectAs<QBToken>()) {
            tokenTemplate.append(std::move(token));
        } else {
            // One foreign element rejects the whole template, so that no text is rendered with a
            // part silently left out.
            logError(QStringLiteral("billvaneDataUnserialize: a template holds only texts and tokens"));
            return std::nullopt;
        }
    }
    // An empty array is a valid template with no elements; rendering it gives nothing.
    return tokenTemplate;
}
