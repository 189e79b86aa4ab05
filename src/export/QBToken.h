#pragma once

// Tokens and token templates: the small user-editable patterns from which the library builds
// export file names, PDF corner stamps, payment reasons and reference numbers.
//
// A template is an ordered list of literal texts and tokens. A token names a value of the object
// rendered (by a key path) and, for most kinds, a formatting option; the kinds (date, currency,
// amount, net, tax, unique id, counter, tags) are subclasses. Templates are stored as keyed
// archives of the list, each token under its class name with the three texts "title", "key" and
// "option", so a template written by this program reads on the original platform and back.

#include "export/TokenObject.h"
#include "platform/foundation/KeyedArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

class QBToken;

using TokenTemplateElement = std::variant<QString, std::shared_ptr<QBToken>>;
using TokenTemplate = QList<TokenTemplateElement>;

// One entry of a token's option menu: the stored identifier and the text shown.
struct TokenOption {
    QString id;
    QString title;
    bool operator==(const TokenOption&) const = default;
};

// The open library's values that option titles and previews show.
struct TokenSettings {
    // The library's default currency; titles the amount kinds' "normalized" option.
    QString defaultCurrencyCode;
    // The library's next reference counter; the counter token's preview.
    std::optional<std::int64_t> referenceCounter;
};

class QBToken : public Archivable {
public:
    QBToken(std::optional<QString> title, std::optional<QString> key, std::optional<QString> option = std::nullopt);
    ~QBToken() override;

    const std::optional<QString>& title() const { return m_title; }
    void setTitle(std::optional<QString> title) { m_title = std::move(title); }
    const std::optional<QString>& key() const { return m_key; }
    void setKey(std::optional<QString> key) { m_key = std::move(key); }
    const std::optional<QString>& option() const { return m_option; }
    void setOption(std::optional<QString> option) { m_option = std::move(option); }

    // --- What the kinds replace -------------------------------------------------------------

    // The text of a value with an option; the base gives the value's description, nothing for
    // no value.
    virtual std::optional<QString> stringForValue(const Value& value, const std::optional<QString>& option) const;
    // The options in menu order, the first being the kind's default; nothing for none.
    virtual std::optional<QList<TokenOption>> options(const TokenSettings& settings = {}) const;
    // The preview value: the sample entry at the key, or the title without a key.
    virtual Value sampleValue(const TokenSettings& settings = {}) const;
    // The token's text for an object: the value at its key (through keyPathForKey()) formatted
    // with its option.
    virtual std::optional<QString> transformedObject(const TokenObject& object) const;

    // --- Shown in editing fields ------------------------------------------------------------

    // The preview text; description() when the sample gives none.
    QString sampleString(const TokenSettings& settings = {}) const;
    // The label: the title, followed by the chosen option's title in parentheses unless that is
    // the default (first) option or not an option at all.
    QString displayString(const TokenSettings& settings = {}) const;
    // Whether the token has options; a menu is built only for two or more (menuOptions()).
    bool hasMenu(const TokenSettings& settings = {}) const;
    std::optional<QList<TokenOption>> menuOptions(const TokenSettings& settings = {}) const;
    // "<#title>".
    QString description() const;

    // A separate token of the same kind with the same three values, made through the archive.
    std::shared_ptr<QBToken> copy() const;

    // The preview dictionary: "date", "gross", "title", "name", "notes", "category.title",
    // "sender.title".
    static Value sample();

    // The key path a token key reads: "gross", "net", "paymentDate" and "tax" read the document's
    // values as the lists show them (qzReadGross, ...); other keys are used as they are.
    static QString keyPathForKey(const QString& key);

    // --- Rendering --------------------------------------------------------------------------

    // The template rendered for the object: tokens replaced by their texts (a token without a
    // value adds nothing), joined, white space collapsed and trimmed; nothing when empty or when
    // the template data cannot be read.
    static std::optional<QString> stringForObject(const TokenObject& object, const TokenTemplate& tokenTemplate);
    static std::optional<QString> stringForObject(const TokenObject& object, const QByteArray& templateData);
    // The template rendered as a relative file path: each token's text is cleaned to one file
    // name ("/" and other separators become "-"), so only literal "/" make folders; the result
    // never starts at the root and holds no "." or ".." component, so it stays inside the folder
    // it is placed in.
    static std::optional<QString> filePathForObject(const TokenObject& object, const TokenTemplate& tokenTemplate);
    static std::optional<QString> filePathForObject(const TokenObject& object, const QByteArray& templateData);

    // --- Archiving --------------------------------------------------------------------------

    QString className() const override;
    QStringList classChain() const override;
    void encode(KeyedArchiver& archiver) const override;

    // The classes a template archive may name besides arrays and texts: the token kinds.
    static const KeyedArchiveClasses& archiveClasses();

protected:
    // The kind's class name and its superclasses below QBToken.
    virtual QStringList kindChain() const;
    // A new token of this kind with the values.
    virtual std::shared_ptr<QBToken> make(std::optional<QString> title, std::optional<QString> key,
                                          std::optional<QString> option) const;

private:
    std::optional<QString> m_title;
    std::optional<QString> m_key;
    std::optional<QString> m_option;
};

// The keyed archive of a template (binary property list); empty data when it cannot be made
// (logged).
QByteArray billvaneDataSerialize(const TokenTemplate& tokenTemplate);
// The template in archived data; nothing for empty data, data that is no archive, and archives
// whose root is not an array of texts and tokens (logged).
std::optional<TokenTemplate> billvaneDataUnserialize(const QByteArray& data);
