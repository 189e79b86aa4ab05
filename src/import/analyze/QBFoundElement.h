#pragma once

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/TextCheckingResult.h"
#include "platform/foundation/Value.h"

#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// One piece of a PDF page that the classic receipt parser recognised (a currency sign, a total or
// tax keyword, a date, an amount): where it stands (page, box, character range), how it is
// printed (font size, weight, boldness) and what kind of page it stands on (recognised text,
// landscape, A4). QBFoundDate, QBFoundNumber and QBFoundTerm add their own values.
//
// Elements are plain value holders handed around by shared pointer; they keep no reference to
// pages or documents. An element is made and used on one thread.
class QBFoundElement : public Archivable {
public:
    QBFoundElement() = default;
    ~QBFoundElement() override = default;

    // Box on the page, in page space (points, origin at the lower left).
    const QRectF& bbox() const { return m_bbox; }
    void setBbox(const QRectF& box) { m_bbox = box; }
    // The media box of the element's page.
    const QRectF& pageBox() const { return m_pageBox; }
    void setPageBox(const QRectF& box) { m_pageBox = box; }
    // The element's characters in its page text.
    const TextRange& range() const { return m_range; }
    void setRange(const TextRange& range) { m_range = range; }
    // Zero-based page index.
    std::int64_t page() const { return m_page; }
    void setPage(std::int64_t page) { m_page = page; }
    bool isOcr() const { return m_ocr; }
    void setOcr(bool ocr) { m_ocr = ocr; }
    bool isLandscape() const { return m_landscape; }
    void setLandscape(bool landscape) { m_landscape = landscape; }
    // The page has the size of an A4 sheet.
    bool isLetter() const { return m_letter; }
    void setLetter(bool letter) { m_letter = letter; }
    // The characters as they stand in the page text.
    const QString& string() const { return m_string; }
    void setString(const QString& text) { m_string = text; }
    // What the element stands for: the ISO code of a currency, the key of a keyword.
    const QString& key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    const Value& userInfo() const { return m_userInfo; }
    void setUserInfo(Value info) { m_userInfo = std::move(info); }
    // Diagnostics; kept through keyed coding by found numbers only.
    const Value::Dictionary& debugInfo() const { return m_debugInfo; }
    Value::Dictionary& debugInfo() { return m_debugInfo; }
    void setDebugInfo(Value::Dictionary info) { m_debugInfo = std::move(info); }

    bool bold() const { return m_bold; }
    void setBold(bool bold) { m_bold = bold; }
    // Point size of the font at the element's first character.
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size) { m_fontSize = size; }
    // Weight of that font on the scale 0 to 15.
    std::int64_t weightOfFont() const { return m_weightOfFont; }
    void setWeightOfFont(std::int64_t weight) { m_weightOfFont = weight; }
    Value fontSizeValue() const { return Value(m_fontSize); }
    Value fontBoldValue() const { return Value(m_bold); }

    // The element's value: null for a plain element.
    virtual Value value() const { return Value(); }
    // A short text of the element (the amount of a number, the day of a date).
    virtual QString description() const;

    // How close `rect` stands to the element on a shared row or column, normalised by the page
    // size: 1 − gap ÷ page width (or height) for a gap above 0, 0 for boxes that touch, overlap
    // or lie a page apart, 1 for a gap on a page without size; −1 when they share neither row
    // nor column.
    double normalizedDistanceToRect(const QRectF& rect) const;

    // The dictionary form: "page", "pageBox", "bbox" (each box as {"x", "y", "w", "h"}), "ocr",
    // "bold", "fontSize", "letter", "landscape"; subclasses add theirs.
    virtual Value::Dictionary jsonObject() const;

    // Keyed coding: "page", "pageBox", "bbox" (boxes in their text form), "userInfo", "string",
    // "key"; subclasses add theirs. Everything else reads back as zero, NO or nothing.
    QString className() const override { return QStringLiteral("QBFoundElement"); }
    QStringList classChain() const override { return {className(), QStringLiteral("NSObject")}; }
    void encode(KeyedArchiver& archiver) const override;
    // Allows the four element classes in a reader.
    static void allowClasses(KeyedArchiveClasses& classes);

protected:
    // Reads the base class's coded keys into `element`.
    static Result<void> decodeBase(KeyedUnarchiver& unarchiver, QBFoundElement& element);

private:
    QRectF m_bbox;
    QRectF m_pageBox;
    TextRange m_range{0, 0};
    std::int64_t m_page = 0;
    bool m_ocr = false;
    bool m_landscape = false;
    bool m_letter = false;
    QString m_string;
    QString m_key;
    Value m_userInfo;
    Value::Dictionary m_debugInfo;
    bool m_bold = false;
    double m_fontSize = 0;
    std::int64_t m_weightOfFont = 0;
};

using QBFoundElementPtr = std::shared_ptr<QBFoundElement>;
