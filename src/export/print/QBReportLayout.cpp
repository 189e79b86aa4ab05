/*
 * Moves the report options between the library settings and a plain struct, and builds the print
 * section from them. Loading and storing go through the same key constants, so a stored set reads
 * back under the same names. The section builder walks the column entries once and fills header
 * values and columns together; both use the entry's id, which is how a title finds its column.
 */
#include "export/print/QBReportLayout.h"

#include "export/print/ZPPrintText.h"
#include "model/QBLibrarySettings.h"

namespace {

// These texts are the stored names: changing one makes values already saved under it read as
// unset.
const QString keyColumns = QStringLiteral("ReportColumns");
const QString keyTitle = QStringLiteral("ReportTitle");
const QString keySign = QStringLiteral("ReportShowSign");
const QString keySum = QStringLiteral("ReportShowSum");
const QString keyLandscape = QStringLiteral("ReportShowLandscape");
const QString keyAttach = QStringLiteral("ReportAttach");
const QString keyAttachFormatted = QStringLiteral("ReportAttachFormatted");

}  // namespace

QBReportOptions QBReportOptions::fromSettings(const QBLibrarySettings* settings)
{
    QBReportOptions options;
    if (!settings)
        return options;
    const Value columns = settings->objectForKeyedSubscript(keyColumns);
    // Anything but an array leaves the column list empty, so makeSection then yields a section
    // without columns.
    if (columns.isArray())
        options.columns = columns.arrayValue();
    options.titleString = settings->objectForKeyedSubscript(keyTitle).stringValue();
    options.showSign = settings->objectForKeyedSubscript(keySign).boolValue();
    options.showSum = settings->objectForKeyedSubscript(keySum).boolValue();
    options.showLandscape = settings->objectForKeyedSubscript(keyLandscape).boolValue();
    options.attach = settings->objectForKeyedSubscript(keyAttach).boolValue();
    options.attachFormatted = settings->objectForKeyedSubscript(keyAttachFormatted).boolValue();
    return options;
}

bool QBReportOptions::store(QBLibrarySettings& settings) const
{
    // A copy taken before the writes, compared with the data afterwards: storing the values
    // already there returns false, and one changed flag is enough for true.
    const Value::Dictionary before = settings.data();
    settings.setObject(Value(titleString), keyTitle);
    settings.setObject(Value(showSum), keySum);
    settings.setObject(Value(showLandscape), keyLandscape);
    settings.setObject(Value(columns), keyColumns);
    settings.setObject(Value(showSign), keySign);
    settings.setObject(Value(attach), keyAttach);
    settings.setObject(Value(attachFormatted), keyAttachFormatted);
    return settings.data() != before;
}

QFont QBReportLayout::baseFont()
{
    QFont font(QStringLiteral("Helvetica Neue"));
    font.setPointSizeF(8);
    // ZPPrintDocument::setFont passes its font through the same conversion, so both work with
    // fonts prepared alike.
    return ZPPrintText::layoutFont(font);
}

ZPPrintColumn QBReportLayout::makeColumn(const QString& identifier, const QFont& baseFont)
{
    // Width 0 makes the column flexible; makeSection gives fixed columns their width afterwards.
    ZPPrintColumn column = ZPPrintColumn::columnWithIdentifier(identifier, 0);
    column.font = baseFont;
    column.textColor = Qt::black;
    return column;
}

std::shared_ptr<QBPrintDocumentSectionDefault> QBReportLayout::makeSection(const QBReportOptions& options,
                                                                          const QFont& baseFont,
                                                                          const ZPPrintPaper& paper)
{
    auto section = std::make_shared<QBPrintDocumentSectionDefault>();
    section->baseFont = baseFont;
    section->titleString = options.titleString;
    Value::Dictionary headers;
    // The marker that isHeaderRow looks for; without it the title row would be shaded like an
    // ordinary row.
    headers.insert(QStringLiteral("type"), Value(QStringLiteral("header")));
    QList<ZPPrintColumn> columns;
    for (const Value& entry : options.columns) {
        // Skipped entries add neither a title nor a column, so the two stay in step.
        if (!entry.isDictionary() || entry.value(QStringLiteral("hidden")).boolValue())
            continue;
        const QString id = entry.value(QStringLiteral("id")).stringValue();
        headers.insert(id, Value(entry.value(QStringLiteral("title")).stringValue()));
        ZPPrintColumn column = makeColumn(id, baseFont);
        // Fixed columns take 70 and the rest keep 0. With 500 to fill, one fixed and two flexible
        // columns leave 430 for the flexible two.
        if (entry.value(QStringLiteral("fixed")).boolValue())
            column.width = 70;
        // An entry without an alignment falls back to 0, which is Left.
        column.textAlignment = static_cast<int>(entry.value(QStringLiteral("align")).integerValue(0));
        columns.append(column);
    }
    section->headers = headers;
    // The columns made above have no margins of their own, so this one object applies to all of
    // them.
    section->setColumnMargins(std::make_shared<ZPPrintMargins>(ZPPrintMargins::margins(5)));
    section->setColumns(columns);
    section->setPageMargins(ZPPrintMargins::marginsWithTop(20, 20, 40, 40));
    section->setPageSize(options.showLandscape ? paper.landscapeSize() : paper.size());
    return section;
}
