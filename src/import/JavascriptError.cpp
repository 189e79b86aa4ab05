/*
 * Formats a failed script call as one text, its kind followed by its message.
 */
#include "import/JavascriptError.h"

QString JavascriptError::description() const
{
    QString name;
    switch (kind) {
    case Case::error:
        name = QStringLiteral("error");
        break;
    case Case::reject:
        name = QStringLiteral("reject");
        break;
    }
    // One arg call fills both places, so a "%2" inside the message stays literal.
    return QStringLiteral("%1(\"%2\")").arg(name, text);
}
