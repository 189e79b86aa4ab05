/*
 * Runs pdftotext over a PDF held in memory and turns its bounding-box output into a flat list of
 * words that tests can search. The words keep the order of the tool's output and carry a page
 * index that starts at zero. A lookup returns a pointer into that list, so the list must outlive
 * the pointer and stay unchanged meanwhile.
 */
#pragma once

// Reading a PDF back the way other programs do: the words pdftotext finds with their boxes
// (points, origin at the top left of the page's box).

#include "PdfFixtures.h"

#include <QList>
#include <QRectF>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace textlayer {

struct Word {
    int page = 0;
    QString text;
    QRectF box;
};

// Gives nullopt when the tool yields nothing or exits with a non-zero code; a PDF without words
// gives an empty list.
inline std::optional<QList<Word>> pdftotextWords(const QByteArray& pdfData)
{
    int code = -1;
    const std::optional<QByteArray> out =
        fixtures::runTool(QStringLiteral("pdftotext"), {QStringLiteral("-q"), QStringLiteral("-bbox"), QStringLiteral("{in}"), QStringLiteral("-")},
                          pdfData, &code);
    if (!out || code != 0)
        return std::nullopt;
    QList<Word> words;
    // Each page tag raises this before that page's words are read, so the first page gets 0.
    int page = -1;
    static const QRegularExpression pattern(QStringLiteral(
        R"re(<page |<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re"));
    const QString text = QString::fromUtf8(*out);
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++page;
            continue;
        }
        QString word = m.captured(5);
        word.replace(QLatin1String("&amp;"), QLatin1String("&"))
            .replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""));
        words.append(Word{page, word,
                          QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                 QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

// The first exact match in list order wins; a negative page searches all pages.
inline const Word* findWord(const QList<Word>& words, const QString& text, int page = -1)
{
    for (const Word& word : words)
        if (word.text == text && (page < 0 || word.page == page))
            return &word;
    return nullptr;
}

}  // namespace textlayer
