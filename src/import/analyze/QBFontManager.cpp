#include "import/analyze/QBFontManager.h"

#include <QList>
#include <QPair>

#include <algorithm>

int QBFontManager::weightOfFontName(const QString& name)
{
    QString style = name;
    const qsizetype plus = style.indexOf(u'+');
    if (plus == 6)
        style = style.mid(plus + 1);
    // The style words follow the family, after a hyphen or a comma ("Arial,Bold"); a name
    // without either may still end in one ("ArialBold", "HelveticaBold").
    const qsizetype separator = std::max(style.lastIndexOf(u'-'), style.lastIndexOf(u','));
    style = (separator >= 0 ? style.mid(separator + 1) : style).toLower();
    // Longest words first, so "semibold" is not read as "bold".
    static const QList<QPair<QString, int>> words{
        {QStringLiteral("extrablack"), 12}, {QStringLiteral("ultrablack"), 12}, {QStringLiteral("extrabold"), 10},
        {QStringLiteral("ultrabold"), 10},  {QStringLiteral("ultralight"), 2},  {QStringLiteral("extralight"), 2},
        {QStringLiteral("hairline"), 1},    {QStringLiteral("semibold"), 8},    {QStringLiteral("demibold"), 8},
        {QStringLiteral("regular"), 5},     {QStringLiteral("medium"), 6},      {QStringLiteral("normal"), 5},
        {QStringLiteral("black"), 11},      {QStringLiteral("heavy"), 10},      {QStringLiteral("light"), 3},
        {QStringLiteral("roman"), 5},       {QStringLiteral("thin"), 1},        {QStringLiteral("bold"), 9},
        {QStringLiteral("book"), 4},        {QStringLiteral("demi"), 8},
    };
    for (const auto& [word, weight] : words)
        if (style.contains(word))
            return weight;
    return 5;
}

int QBFontManager::weightOfFont(const QBPDFFont& font)
{
    int weight = weightOfFontName(font.name);
    if ((font.flags & QBPDFFont::forceBoldFlag) && weight < 9)
        weight = 9;
    return weight;
}
