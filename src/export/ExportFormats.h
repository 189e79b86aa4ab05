#pragma once

// The table writers of the export: CSV lines and files, the spreadsheet (one worksheet per group)
// and the JSON array of the documents' API objects. Each writer takes its rows one at a time, so
// its memory stays flat in the number of documents. Any thread; one writer per thread.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <memory>

class BaseEntity;

namespace ExportCsv {

// The characters that make a spreadsheet program read a cell as a formula.
bool startsLikeFormula(const QString& text);
// The text with a leading apostrophe when it starts like a formula.
QString guardedText(const QString& text);

// The text of one value: a decimal in the locale's "#,##0.00", a date as its short date, data as
// UTF-8, a text itself (guarded). Amounts and dates are never guarded: our own formatters write
// them, and "-12,00" has to stay a number.
QString fieldText(const Value& value);

// One line: every field's text with its double quotes doubled, in double quotes, joined by ";",
// ended by "\n", as UTF-8 without a byte-order mark.
QByteArray makeCSVLineOfArray(const Value::Array& values);

}  // namespace ExportCsv

// A CSV file written under a temporary name and put in place by close().
class ExportCsvWriter {
public:
    Result<void> open(const QString& path, const QStringList& headers);
    Result<void> addRow(const Value::Array& cells);
    Result<void> close();

private:
    std::unique_ptr<QSaveFile> m_file;
};

// Worksheet names the spreadsheet format accepts: the characters []:*?/\ become "_", no
// apostrophe at either end, at most 31 characters, never empty, and unique ignoring case (a
// second "a" beside "A" becomes "a (2)"). "History" is reserved.
class ExportSheetNames {
public:
    QString uniqueName(const QString& wanted);

private:
    QStringList m_taken;  // case-folded
};

// The documents of each worksheet when grouping by category or by contact.
struct ExportGroupKey {
    QString id;     // the category's or contact's identity; empty: the document has none
    QString title;  // its title
};
struct ExportGroup {
    QString title;         // "Unassigned" (localised) for the documents without one
    QList<int> documents;  // indexes into the keys, in the given order
};
// Those without a group first (when there are any), then one group per distinct id, sorted by
// title ascending (case-insensitive, locale-aware).
QList<ExportGroup> exportGroups(const QList<ExportGroupKey>& keys);

// A workbook: per worksheet a bold header, the rows, and under the last row a bold total of
// every "sum" column. Texts are written as strings only (never read as formulas), cut at the
// cell limit of 32,767 characters; decimals become numbers.
class ExportXlsxWriter {
public:
    explicit ExportXlsxWriter(Value::Array visibleColumns);
    ~ExportXlsxWriter();
    ExportXlsxWriter(const ExportXlsxWriter&) = delete;
    ExportXlsxWriter& operator=(const ExportXlsxWriter&) = delete;

    static constexpr qsizetype maxCellCharacters = 32767;

    Result<void> open(const QString& path);
    // A null name gives the workbook's default worksheet name.
    Result<void> beginSheet(const QString& name);
    Result<void> addRow(const Value::Array& cells);
    Result<void> endSheet();
    // Writes the file. A workbook without worksheets gets one empty worksheet.
    Result<void> close();

    // The text cut to the cell limit, never between the halves of a surrogate pair.
    static QString cellText(const QString& text);

private:
    struct Workbook;
    std::unique_ptr<Workbook> m_book;
    Value::Array m_columns;
    QStringList m_headers;
    ExportSheetNames m_names;
};

namespace ExportJson {

// The JSON-safe API object of a document, category, contact or tag (dates and decimals as text).
Value objectForEntity(const BaseEntity* entity);
// The JSON text of a value.
Result<QByteArray> data(const Value& value);

}  // namespace ExportJson

// The export's JSON file: the array of the documents' API objects, written one at a time under a
// temporary name and put in place by close(). The same bytes as ExportJson::data of the array.
class ExportJsonWriter {
public:
    Result<void> open(const QString& path);
    Result<void> add(const BaseEntity* entity);
    Result<void> close();

private:
    std::unique_ptr<QSaveFile> m_file;
    bool m_first = true;
};
