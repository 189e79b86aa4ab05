/*
 * Copies a line and renders it as attributed text, working on snapshots taken under the lock.
 */
#include "import/analyze/QBPDFLine.h"

#include "import/analyze/GeometryStrings.h"

QBPDFLine& QBPDFLine::operator=(const QBPDFLine& other)
{
    if (this != &other) {
        // The source is copied before this object's lock is taken, so the two mutexes are never
        // held together and opposite assignments in two threads cannot deadlock.
        Fields copied = other.fields();
        update([&](Fields& f) { f = std::move(copied); });
    }
    return *this;
}

QBAttributedString QBPDFLine::attributedString() const
{
    // One snapshot keeps text, box and range consistent with each other.
    const Fields f = fields();
    return QBAttributedString(f.string, {{lineBoxAttribute, stringFromRect(f.bbox)},
                                         {lineRangeAttribute, stringFromRange(f.range)}});
}
