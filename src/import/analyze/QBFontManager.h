#pragma once

#include "import/analyze/QBPDFFont.h"

#include <QString>

// The weight of a font on the scale 0 (lightest) to 15 (heaviest), 5 being a regular face and
// 9 a bold one; the parser counts a weight above 7 as bold.
//
// The weight is read from the style words of the font's PostScript name (the part after the
// family, "Helvetica-BoldOblique", "DejaVuSans-Bold", "Roboto-SemiBold"; a subset prefix
// "ABCDEF+" is ignored) and from the descriptor's force-bold flag:
//   thin, hairline 1; ultralight, extralight 2; light 3; book 4; regular, roman, normal 5;
//   medium 6; semibold, demibold, demi 8; bold 9; extrabold, ultrabold, heavy 10;
//   black 11; extrablack, ultrablack 12.
// A name without a style word is regular (5); the force-bold flag lifts any lighter weight to 9.
// No font at all has the weight 0.
//
// Stateless; any thread.
class QBFontManager {
public:
    static int weightOfFont(const QBPDFFont& font);
    static int weightOfFontName(const QString& name);
};
