#pragma once

#include "platform/foundation/Value.h"

#include <QString>

#include <optional>

// The font of a run of page text, as the page text model hands it to the parser: the font's
// PostScript name when the text reader knows it ("ABCDEF+Helvetica-Bold"), its point size, and
// the flags of its font descriptor (PDF reference, "Font descriptor flags"; 0 when unknown).
struct QBPDFFont {
    // Bit 19 of the descriptor flags: glyphs are drawn bold even at small sizes.
    static constexpr int forceBoldFlag = 1 << 18;

    QString name;
    double pointSize = 0;
    int flags = 0;

    // The form stored under QBAttributedString::fontAttribute: {"name", "pointSize", "flags"}.
    Value toValue() const;
    // Nothing for a value that is no font dictionary.
    static std::optional<QBPDFFont> fromValue(const Value& value);

    bool operator==(const QBPDFFont&) const = default;
};
