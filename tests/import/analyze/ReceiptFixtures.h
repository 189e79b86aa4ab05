#pragma once

// Receipts and invoices written as PDF for the classic parser's tests: Helvetica text (WinAnsi,
// so "\x80" is the euro sign and "\xfc" a u umlaut) placed by baseline, left- or right-aligned.

#include "pdf/PdfFixtures.h"

#include <QByteArray>
#include <QList>

namespace receipts {

struct Text {
    QByteArray text;
    double x = 72;   // left edge, or right edge when right-aligned
    double y = 800;  // baseline
    double size = 10;
    bool right = false;
};

// A label at the left margin and an amount right-aligned at x 523, on one baseline.
inline QList<Text> row(const QByteArray& label, const QByteArray& amount, double y, double size = 10)
{
    return {Text{label, 72, y, size, false}, Text{amount, 523, y, size, true}};
}

inline fixtures::Page page(const QList<Text>& texts, const QByteArray& mediaBox = "0 0 595 842")
{
    fixtures::Page page;
    page.mediaBox = mediaBox;
    for (const Text& t : texts) {
        const double x = t.right ? t.x - fixtures::helveticaWidth(t.text, t.size) : t.x;
        page.content += fixtures::text(x, t.y, t.text, "F1", t.size);
    }
    return page;
}

inline QByteArray pdf(const QList<QList<Text>>& pages, const QByteArray& info = {})
{
    QList<fixtures::Page> made;
    for (const QList<Text>& texts : pages)
        made.append(page(texts));
    fixtures::Options options;
    options.info = info;
    return fixtures::pdf(made, options);
}

// Concatenates groups of texts.
inline QList<Text> join(std::initializer_list<QList<Text>> groups)
{
    QList<Text> all;
    for (const QList<Text>& group : groups)
        all += group;
    return all;
}

}  // namespace receipts
