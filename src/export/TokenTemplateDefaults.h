#pragma once

// The library's default token templates and the export palette. The library writes a default
// into its settings when it loads without one, and the settings' reset actions put one back.
//
//   exportPattern       Category / Date (iso) - Contact - Unique ID (short)
//   topLeftPattern      Reference
//   topRightPattern     Date (iso)
//   bottomLeftPattern   Title
//   bottomRightPattern  Amount
//   reasonPattern       Title
//   referencePattern    Counter (default)
//
// Token titles are localised.

#include "export/QBToken.h"

#include <QByteArray>
#include <QString>

#include <optional>

class TokenTemplateDefaults {
public:
    TokenTemplateDefaults() = delete;

    // The templates (as lists) of the table above.
    static TokenTemplate exportPattern();
    static TokenTemplate topLeftPattern();
    static TokenTemplate topRightPattern();
    static TokenTemplate bottomLeftPattern();
    static TokenTemplate bottomRightPattern();
    static TokenTemplate reasonPattern();
    static TokenTemplate referencePattern();

    // The archived default of a library setting named above; nothing for any other key.
    static std::optional<QByteArray> archivedPatternForKey(const QString& settingKey);

    // The palette of the export settings: reference, title, date, amount, net, tax, currency,
    // contact, category, tags, notes, payment date and unique id, a line break between each two.
    static TokenTemplate defaultToken();
    // The palette of the reference number: counter and current date.
    static TokenTemplate referenceToken();
};
