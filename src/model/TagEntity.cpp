/*
 * Links tags with their documents under the key "document", and turns tag text into a normal form.
 * Failures to add or remove a document are logged and not returned.
 */
#include "model/TagEntity.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/VelLogger.h"

QList<DocumentEntity*> TagEntity::document() const
{
    return entityCast<DocumentEntity>(objectsForKey(QStringLiteral("document")));
}

void TagEntity::setDocument(const QList<DocumentEntity*>& documents)
{
    // The relation is replaced as a whole by object ids; null pointers are left out.
    QList<ObjectID> ids;
    for (DocumentEntity* d : documents)
        if (d)
            ids.append(d->objectID());
    setValueLogged(QStringLiteral("document"), PropertyValue(ids));
}

void TagEntity::addDocumentObject(DocumentEntity* document)
{
    if (auto r = addObjectForKey(QStringLiteral("document"), document); !r)
        logWarn(r.error().message);
}

void TagEntity::removeDocumentObject(DocumentEntity* document)
{
    if (auto r = removeObjectForKey(QStringLiteral("document"), document); !r)
        logWarn(r.error().message);
}

QString TagEntity::normalizeTagString(const QString& text)
{
    // Compiled once and kept in the process-wide cache.
    static const std::shared_ptr<const QBRegex> separators = QBRegex::regexWithPattern(
        QStringLiteral("[\\s\\-,_;:\\'\\\"\\/\\\\\\<\\>\\#\\!\\?\\~\\+\\=\\|]+"),
        QBRegex::CaseInsensitive | QBRegex::AnchorsMatchLines, true);
    if (!separators)
        return QString();
    // "#Travel, Costs!" becomes "-Travel-Costs-" here; the loops below then trim it to
    // "Travel-Costs" before lower-casing.
    const QString result = separators->stringByReplacingMatchesInString(text, QStringLiteral("-"));
    qsizetype start = 0;
    qsizetype end = result.size();
    // The bound matters for text made only of separators: "!?" becomes "-", start reaches end, and
    // the result is empty.
    while (start < end && result[start] == QLatin1Char('-'))
        ++start;
    while (end > start && result[end - 1] == QLatin1Char('-'))
        --end;
    return result.mid(start, end - start).toLower();
}
