/*
 * Implements what found elements share: measuring how close another box stands, the JSON form and
 * the keyed coding. Boxes are archived as brace texts and parsed again by decodeRect(). Reading
 * starts at the functions that allowClasses() registers: they make an element of the named class
 * and fill it, a plain one through decodeBase(), a subclass through its own decode(). The first
 * error ends the reading and is handed up to the caller.
 */
#include "import/analyze/QBFoundElement.h"

#include "import/analyze/GeometryStrings.h"
#include "import/analyze/QBFoundDate.h"
#include "import/analyze/QBFoundNumber.h"
#include "import/analyze/QBFoundTerm.h"

#include <algorithm>

namespace {

Value::Dictionary boxDictionary(const QRectF& box)
{
    return {{QStringLiteral("x"), box.x()},
            {QStringLiteral("y"), box.y()},
            {QStringLiteral("w"), box.width()},
            {QStringLiteral("h"), box.height()}};
}

// The gap between two extents [aStart, aStart + aLength) and [bStart, ...) along one axis, where
// b is the element's own box: 0 when they start together or overlap.
double gapBetween(double aStart, double aLength, double bStart, double bLength)
{
    if (aStart == bStart)
        return 0;
    const bool aIsLeft = aStart < bStart;
    const double leftStart = aIsLeft ? aStart : bStart;
    const double leftLength = aIsLeft ? aLength : bLength;
    const double rightStart = std::max(aStart, bStart);
    // With one extent at 100, 50 long, and the other at 200, the gap is 200 − 150 = 50. An overlap
    // comes out negative and is raised to 0.
    return std::max(0.0, rightStart - (leftStart + leftLength));
}

// Turns a gap's share of the page into closeness: 0.25 gives 0.75, and a share of 1 or more gives
// 0. A share of 0 gives 1; normalizedDistanceToRect() passes that for a page without size, while
// it passes 1 when there is no gap.
double closeness(double ratio)
{
    ratio = std::min(ratio, 1.0);
    return ratio > 0 ? 1 - ratio : 1;
}

Result<QRectF> decodeRect(KeyedUnarchiver& unarchiver, const QString& key)
{
    Result<std::optional<QString>> text = unarchiver.decodeString(key);
    if (!text)
        return text.error();
    // A missing key is no error and gives a null rectangle; a text that is present but does not
    // parse fails below.
    if (!text.value())
        return QRectF();
    std::optional<QRectF> rect = rectFromString(*text.value());
    if (!rect)
        return Error::withMessage(QStringLiteral("%1 is no rectangle").arg(key));
    return *rect;
}

}  // namespace

QString QBFoundElement::description() const
{
    // Both texts go into one arg() call, so a "%1" inside the element's string is not taken for a
    // placeholder.
    return QStringLiteral("<%1: \"%2\">").arg(className(), m_string);
}

double QBFoundElement::normalizedDistanceToRect(const QRectF& rect) const
{
    const QRectF& box = m_bbox;
    double horizontalGap = 0;
    double verticalGap = 0;
    if (!rect.intersects(box)) {
        horizontalGap = gapBetween(rect.x(), rect.width(), box.x(), box.width());
        verticalGap = gapBetween(rect.y(), rect.height(), box.y(), box.height());
    }
    // Both boxes get the same x and a width of 1, so only their vertical extents decide whether
    // they share a row. Extents that merely touch do not count, nor does a box without height.
    if (QRectF(0, rect.y(), 1, rect.height()).intersects(QRectF(0, box.y(), 1, box.height()))) {
        const double width = m_pageBox.width();
        // A gap of 150 on a page 600 wide is a share of 0.25 and gives 0.75.
        return closeness(horizontalGap == 0 ? 1 : (width == 0 ? 0 : horizontalGap / width));
    }
    // The same test turned round: y and height are fixed, so only the horizontal extents decide
    // whether the boxes share a column.
    if (QRectF(rect.x(), 0, rect.width(), 1).intersects(QRectF(box.x(), 0, box.width(), 1))) {
        const double height = m_pageBox.height();
        return closeness(verticalGap == 0 ? 1 : (height == 0 ? 0 : verticalGap / height));
    }
    return -1;
}

Value::Dictionary QBFoundElement::jsonObject() const
{
    return {{QStringLiteral("page"), Value(static_cast<long long>(m_page))},
            {QStringLiteral("pageBox"), Value(boxDictionary(m_pageBox))},
            {QStringLiteral("bbox"), Value(boxDictionary(m_bbox))},
            {QStringLiteral("ocr"), m_ocr},
            {QStringLiteral("bold"), m_bold},
            {QStringLiteral("fontSize"), m_fontSize},
            {QStringLiteral("letter"), m_letter},
            {QStringLiteral("landscape"), m_landscape}};
}

void QBFoundElement::encode(KeyedArchiver& archiver) const
{
    archiver.encodeInt64(QStringLiteral("page"), m_page);
    archiver.encodeString(QStringLiteral("pageBox"), stringFromRect(m_pageBox));
    archiver.encodeString(QStringLiteral("bbox"), stringFromRect(m_bbox));
    archiver.encodeObject(QStringLiteral("userInfo"), m_userInfo.isNull() ? ArchiveObject() : ArchiveObject(m_userInfo));
    archiver.encodeString(QStringLiteral("string"), m_string);
    archiver.encodeString(QStringLiteral("key"), m_key);
}

// Takes the element as an argument, so a subclass can pass itself and allowClasses() a plain
// element. Fields are set as they are read: after an error the element keeps those already set,
// and the functions in allowClasses() return the error instead of the element.
Result<void> QBFoundElement::decodeBase(KeyedUnarchiver& unarchiver, QBFoundElement& element)
{
    Result<std::int64_t> page = unarchiver.decodeInt64(QStringLiteral("page"));
    if (!page)
        return page.error();
    element.setPage(page.value());
    Result<QRectF> pageBox = decodeRect(unarchiver, QStringLiteral("pageBox"));
    if (!pageBox)
        return pageBox.error();
    element.setPageBox(pageBox.value());
    Result<QRectF> box = decodeRect(unarchiver, QStringLiteral("bbox"));
    if (!box)
        return box.error();
    element.setBbox(box.value());
    Result<ArchiveObject> userInfo = unarchiver.decodeObject(QStringLiteral("userInfo"));
    if (!userInfo)
        return userInfo.error();
    // User info that does not convert to a plain value becomes null and does not stop the reading.
    element.setUserInfo(userInfo.value().toValue().value_or(Value()));
    for (const QString& key : {QStringLiteral("string"), QStringLiteral("key")}) {
        Result<std::optional<QString>> text = unarchiver.decodeString(key);
        if (!text)
            return text.error();
        if (key == QLatin1String("string"))
            element.setString(text.value().value_or(QString()));
        else
            element.setKey(text.value().value_or(QString()));
    }
    return Result<void>::success();
}

void QBFoundElement::allowClasses(KeyedArchiveClasses& classes)
{
    // QBFoundElement declares no decode() of its own, so make() has to return a pointer to the
    // concrete class, through which the call finds that class's decode().
    const auto factory = [](auto make) {
        return [make](KeyedUnarchiver& unarchiver) -> Result<std::shared_ptr<Archivable>> {
            auto element = make();
            Result<void> read = element->decode(unarchiver);
            if (!read)
                return read.error();
            return std::shared_ptr<Archivable>(element);
        };
    };
    // The plain element adds no keys, so decodeBase() reads all of it.
    classes.allow(QStringLiteral("QBFoundElement"),
                  [](KeyedUnarchiver& unarchiver) -> Result<std::shared_ptr<Archivable>> {
                      auto element = std::make_shared<QBFoundElement>();
                      Result<void> read = decodeBase(unarchiver, *element);
                      if (!read)
                          return read.error();
                      return std::shared_ptr<Archivable>(element);
                  });
    classes.allow(QStringLiteral("QBFoundDate"), factory([] { return std::make_shared<QBFoundDate>(); }));
    classes.allow(QStringLiteral("QBFoundNumber"), factory([] { return std::make_shared<QBFoundNumber>(); }));
    classes.allow(QStringLiteral("QBFoundTerm"), factory([] { return std::make_shared<QBFoundTerm>(); }));
}
