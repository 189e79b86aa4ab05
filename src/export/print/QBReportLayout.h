#pragma once

// The formatted report's options (kept in the library settings, one key each) and the print
// section they make: the header row of the shown columns, the columns, margins and paper.

#include "export/print/QBPrintDocumentSectionDefault.h"
#include "export/print/ZPPrintPaper.h"
#include "platform/foundation/Value.h"

#include <QFont>
#include <QString>

#include <memory>

class QBLibrarySettings;

struct QBReportOptions {
    Value::Array columns;  // the column list (the editor's, hidden ones included)
    QString titleString;
    bool showSign = false;
    bool showSum = false;
    bool showLandscape = false;
    bool attach = false;
    bool attachFormatted = false;

    // Unset keys read as empty and false; no settings: everything unset.
    static QBReportOptions fromSettings(const QBLibrarySettings* settings);
    // Writes every key; true when the settings changed.
    bool store(QBLibrarySettings& settings) const;
};

class QBReportLayout {
public:
    QBReportLayout() = delete;

    // "Helvetica Neue", 8 points.
    static QFont baseFont();
    static ZPPrintColumn makeColumn(const QString& identifier, const QFont& baseFont);
    // The report's section without rows.
    static std::shared_ptr<QBPrintDocumentSectionDefault> makeSection(const QBReportOptions& options,
                                                                     const QFont& baseFont, const ZPPrintPaper& paper);
};
