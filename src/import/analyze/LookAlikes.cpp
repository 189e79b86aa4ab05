#include "import/analyze/LookAlikes.h"

#include "platform/foundation/VelAssert.h"

#include <QHash>
#include <QList>

namespace {

// Target -> its look-alikes, in the order they are replaced. The target itself stands in the
// rows of the apostrophe and the hyphen-minus; replacing it by itself changes nothing.
struct LookAlikeRow {
    char16_t target;
    const char16_t* lookAlikes;
};

constexpr LookAlikeRow lookAlikeRows[] = {
    {u' ',
     u"\u00A0\u1680\u180E\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
     u"\u2028\u2029\u202F\u205F\u3000"},
    {u'"', u"\u201C\u201D"},
    {u'\'', u"\u0060\u2018\u2019\u0027"},
    {u',', u"."},
    {u'-', u"\u007E\u002D\u2011\u2043\u2012\u2013\u2014\u2022"},
    {u'.', u","},
    {u'0', u"DOoQ"},
    {u'1', u"liILt"},
    {u'2', u"Z"},
    {u'4', u"A"},
    {u'5', u"sS"},
    {u'6', u"b"},
    {u'7', u"T"},
    {u'8', u"B"},
};

using LookAlikeTable = QHash<char16_t, QList<char16_t>>;

// Built on first use; a function-local static is initialised exactly once even when several
// threads get here together, and is only read afterwards.
const LookAlikeTable& lookAlikeTable()
{
    static const LookAlikeTable table = [] {
        LookAlikeTable built;
        for (const LookAlikeRow& row : lookAlikeRows) {
            QList<char16_t> list;
            for (const char16_t* c = row.lookAlikes; *c; ++c)
                list.append(*c);
            built.insert(row.target, list);
        }
        return built;
    }();
    return table;
}

}  // namespace

void normalizeLike(QString& text, const QString& character)
{
    velAssert(character.size() == 1, "character.length == 1");
    const LookAlikeTable& table = lookAlikeTable();
    if (character.size() != 1)
        return;
    const char16_t target = character.at(0).unicode();
    const auto row = table.constFind(target);
    if (row == table.constEnd())
        return;
    // All look-alikes of one target become the same character and none of them is the target of
    // another in this row, so one pass gives what replacing them one after the other gives.
    const QList<char16_t>& lookAlikes = row.value();
    bool found = false;
    for (const QChar c : std::as_const(text)) {
        if (c.unicode() != target && lookAlikes.contains(c.unicode())) {
            found = true;
            break;
        }
    }
    if (!found)
        return;  // leaves a shared text unshared
    for (QChar& c : text) {
        if (lookAlikes.contains(c.unicode()))
            c = QChar(target);
    }
}
