/*
 * Completes a page record with what its original page tells about itself, and lists the record as
 * a dictionary for diagnostics.
 */
#include "pdf/SmartPDFPageMeta.h"

#include <QUuid>

QString newUUIDText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void SmartPDFPageMeta::updateFromOriginalPage()
{
    // Once fresh is false, a page assigned later is not examined until fresh is set again. A page
    // whose string() gives nothing counts as having no text, like one with only blanks.
    if (fresh && originalPage) {
        const std::optional<QString> text = originalPage->string();
        originalPageHasText = text && !text->trimmed().isEmpty();
        originalPageRotation = originalPage->rotation();
    }
    fresh = false;
}

Value SmartPDFPageMeta::description() const
{
    Value::Dictionary d;
    d.insert(QStringLiteral("id"), m_id);
    d.insert(QStringLiteral("fresh"), fresh);
    d.insert(QStringLiteral("originalPage"), originalPage != nullptr);
    d.insert(QStringLiteral("originalPageHasText"), originalPageHasText);
    d.insert(QStringLiteral("originalPageRotation"), originalPageRotation);
    // An absent list gives a default Value and an empty list gives 0, so the two can be told
    // apart.
    d.insert(QStringLiteral("originalAnnotations"),
             originalAnnotations ? Value(static_cast<int>(originalAnnotations->size())) : Value());
    d.insert(QStringLiteral("originalImage"), originalImage.has_value());
    d.insert(QStringLiteral("foundItems"),
             foundPage && foundPage->items ? Value(static_cast<int>(foundPage->items->size())) : Value());
    d.insert(QStringLiteral("squeeze"), squeeze ? Value(squeeze->id()) : Value());
    d.insert(QStringLiteral("rotation"), rotation);
    d.insert(QStringLiteral("textRotation"), textRotation);
    return Value(std::move(d));
}
