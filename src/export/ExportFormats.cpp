/*
 * Writes export rows to disk as CSV, spreadsheet or JSON, with the same sequence for each: open,
 * add one row or entity at a time, close. The CSV and JSON writers go through openSave(),
 * writeAll() and commitSave(), so the target file is replaced only when the commit succeeds. The
 * spreadsheet writer holds a library workbook with its current sheet and next free row, begins a
 * sheet by itself when a row arrives without one, and adds the totals when the sheet ends.
 * exportGroups() and ExportSheetNames work out which documents share a sheet and what it may be
 * called.
 */
#include "export/ExportFormats.h"

#include "model/BaseEntity.h"
#include "model/QBDecimalTransformer.h"
#include "model/QBDocumentApi.h"
#include "model/QBShortDateTransformer.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBEJSON.h"
#include "platform/foundation/VelLogger.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QUrl>

#include <xlsxwriter.h>

#include <algorithm>

namespace {

Error fileError(const QString& path, const QString& reason)
{
    // Both texts go in with one arg() call, so a "%2" inside the path is not taken for the place
    // of the reason.
    return Error::withMessage(lc(QStringLiteral("Cannot write %1: %2")).arg(path, reason));
}

Result<void> openSave(std::unique_ptr<QSaveFile>& file, const QString& path)
{
    file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        // The reason has to be read before reset() destroys the file object. The null pointer left
        // behind makes later writes report a file that is not open.
        const QString reason = file->errorString();
        file.reset();
        return fileError(path, reason);
    }
    return {};
}

Result<void> writeAll(QSaveFile* file, const QByteArray& bytes)
{
    if (!file)
        return Error::withMessage(QStringLiteral("The file is not open."));
    // A short write counts as a failure too, not only the -1 of an error.
    if (file->write(bytes) != bytes.size())
        return fileError(file->fileName(), file->errorString());
    return {};
}

Result<void> commitSave(std::unique_ptr<QSaveFile>& file)
{
    if (!file)
        return Error::withMessage(QStringLiteral("The file is not open."));
    // Path and reason are copied because the file object is gone before the error is built. The
    // reset happens on failure as well, so a writer is closed after this call either way and needs
    // a new open().
    const QString path = file->fileName();
    const bool committed = file->commit();
    const QString reason = file->errorString();
    file.reset();
    if (!committed)
        return fileError(path, reason);
    return {};
}

}  // namespace

// --- CSV ----------------------------------------------------------------------------------------

bool ExportCsv::startsLikeFormula(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

QString ExportCsv::guardedText(const QString& text)
{
    // The apostrophe makes a spreadsheet program show "=A1" as text instead of evaluating it.
    return startsLikeFormula(text) ? QLatin1Char('\'') + text : text;
}

QString ExportCsv::fieldText(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QString();
    case Value::Type::Date: {
        // One transformer per thread, built at first use: rows do not pay for a new one each time,
        // and threads do not share one.
        static thread_local const QBShortDateTransformer shortDate;
        return shortDate.transformedValue(value).stringValue();
    }
    case Value::Type::Decimal:
    case Value::Type::Integer:
    case Value::Type::Real: {
        static thread_local const QBDecimalTransformer decimals;
        return decimals.transformedValue(value).stringValue();
    }
    case Value::Type::String:
        return guardedText(value.stringValue());
    case Value::Type::Data: {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(value.dataValue());
        // Bytes that are not valid UTF-8 give an empty field and a log entry instead of
        // replacement characters, and the row is still written.
        if (decoder.hasError()) {
            logWarn(QStringLiteral("Not able to convert data to string ex=%1"), QStringLiteral("invalid UTF-8"));
            return QString();
        }
        return guardedText(text);
    }
    case Value::Type::Bool:
        return value.boolValue() ? QStringLiteral("1") : QStringLiteral("0");
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return guardedText(value.description());
    }
    return QString();
}

// Builds the line field by field. The guard of fieldText() comes before the quotes are doubled, so
// the texts =A1 and a"b become "'=A1";"a""b". A semicolon or line break inside a text needs no
// other escape, since each field stands in quotes, the empty ones too. An empty array gives a bare
// line end.
QByteArray ExportCsv::makeCSVLineOfArray(const Value::Array& values)
{
    QString line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            line += QLatin1Char(';');
        QString text = fieldText(values[i]);
        text.replace(QLatin1Char('"'), QLatin1String("\"\""));
        line += QLatin1Char('"') + text + QLatin1Char('"');
    }
    line += QLatin1Char('\n');
    return line.toUtf8();
}

Result<void> ExportCsvWriter::open(const QString& path, const QStringList& headers)
{
    if (Result<void> opened = openSave(m_file, path); !opened)
        return opened;
    // Titles pass through the same line builder as the rows, so a title that starts like a formula
    // is guarded as well.
    Value::Array titles;
    for (const QString& title : headers)
        titles.append(Value(title));
    return writeAll(m_file.get(), ExportCsv::makeCSVLineOfArray(titles));
}

Result<void> ExportCsvWriter::addRow(const Value::Array& cells)
{
    return writeAll(m_file.get(), ExportCsv::makeCSVLineOfArray(cells));
}

Result<void> ExportCsvWriter::close()
{
    return commitSave(m_file);
}

// --- Worksheet names and groups -----------------------------------------------------------------

namespace {

// At most `length` characters (code points), never splitting a surrogate pair.
QString leftCodePoints(const QString& text, qsizetype length)
{
    qsizetype units = 0;
    qsizetype points = 0;
    while (units < text.size() && points < length) {
        // A high surrogate followed by its low half advances two units but counts as one
        // character; a lone half counts as one of its own.
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
        ++points;
    }
    return text.left(units);
}

qsizetype codePointCount(const QString& text)
{
    return text.toUcs4().size();
}

QString trimApostrophes(QString name)
{
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('\'')))
        name.chop(1);
    return name;
}

}  // namespace

// Cleans the wanted name, then tries numbered variants until one is free, and records the result
// so that the next call avoids it. Two calls with the same text therefore give different names,
// and one call per worksheet is the rule.
QString ExportSheetNames::uniqueName(const QString& wanted)
{
    constexpr qsizetype maxLength = 31;
    QString base;
    base.reserve(wanted.size());
    for (const QChar c : wanted) {
        if (QStringView(u"[]:*?/\\").contains(c))
            base += QLatin1Char('_');
        else if (c.category() == QChar::Other_Control)
            base += QLatin1Char(' ');
        else
            base += c;
    }
    // Apostrophes go first so that they use up none of the 31 characters. Cutting and trimming
    // spaces can each bring another one to the end, as "a' " becomes "a'", hence the second pass.
    base = trimApostrophes(leftCodePoints(trimApostrophes(base), maxLength)).trimmed();
    base = trimApostrophes(base);
    if (base.isEmpty())
        base = lc(QStringLiteral("Sheet"));

    // Both sides are case-folded, because the format treats "Food" and "FOOD" as the same name.
    auto isTaken = [this](const QString& name) {
        const QString folded = name.toCaseFolded();
        return folded == QStringLiteral("history") || m_taken.contains(folded);
    };
    QString name = base;
    for (int n = 2; isTaken(name); ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        // Each try starts from the base again, so suffixes do not pile up. The suffix " (2)" takes
        // 4 characters, which leaves 27 for the base; from " (10)" on it is 26.
        name = trimApostrophes(leftCodePoints(base, maxLength - codePointCount(suffix))) + suffix;
    }
    m_taken.append(name.toCaseFolded());
    return name;
}

// Collects indexes per id in one pass. Ids "b", "", "a", "b" give b with 0 and 3, a with 2, and
// the unassigned group with 1. Groups are told apart by id alone, so two contacts with equal
// titles stay separate, and the title of an id is the one seen first.
QList<ExportGroup> exportGroups(const QList<ExportGroupKey>& keys)
{
    ExportGroup unassigned{lc(QStringLiteral("Unassigned")), {}};
    QList<ExportGroup> groups;
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const ExportGroupKey& key = keys[i];
        if (key.id.isEmpty()) {
            unassigned.documents.append(int(i));
            continue;
        }
        auto it = byId.find(key.id);
        if (it == byId.end()) {
            it = byId.insert(key.id, groups.size());
            groups.append(ExportGroup{key.title, {}});
        }
        // The map holds positions in the unsorted list, so it is of no use after the sort below.
        groups[*it].documents.append(int(i));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A stable sort keeps groups with equal titles in the order of their first document.
    std::stable_sort(groups.begin(), groups.end(),
                     [&collator](const ExportGroup& a, const ExportGroup& b) { return collator.compare(a.title, b.title) < 0; });
    // Added after the sort, so its localised title has no influence on its place at the front.
    if (!unassigned.documents.isEmpty())
        groups.prepend(unassigned);
    return groups;
}

// --- XLSX ---------------------------------------------------------------------------------------

struct ExportXlsxWriter::Workbook {
    // The sheet and format pointers belong to the workbook and die with it in workbook_close(),
    // which is why only this one is ever released.
    lxw_workbook* book = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* bold = nullptr;
    lxw_format* sum = nullptr;
    // Zero-based index of the next free row; 0 is the header.
    lxw_row_t row = 0;
    QString path;
    QByteArray tmpdir;
};

namespace {

Error xlsxError(const QString& what, lxw_error error)
{
    return Error::withMessage(lc(QStringLiteral("The spreadsheet could not be written (%1: %2).")).arg(what, QString::fromUtf8(lxw_strerror(error))));
}

}  // namespace

ExportXlsxWriter::ExportXlsxWriter(Value::Array visibleColumns) : m_columns(std::move(visibleColumns))
{
    // Reads the member, since the parameter has already been moved from.
    for (const Value& column : m_columns)
        m_headers.append(column.value(QStringLiteral("title")).stringValue());
}

ExportXlsxWriter::~ExportXlsxWriter()
{
    // workbook_close() is the call that frees the memory, but it also writes the file, so the
    // removal has to come after it.
    if (m_book && m_book->book) {
        // Abandoned: free the workbook, and leave no half-written file.
        workbook_close(m_book->book);
        QFile::remove(m_book->path);
    }
}

QString ExportXlsxWriter::cellText(const QString& text)
{
    if (text.size() <= maxCellCharacters)
        return text;
    qsizetype cut = maxCellCharacters;
    // With a pair at positions 32766 and 32767 the limit would keep only its first half, so the
    // cut moves back to 32766 units.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

Result<void> ExportXlsxWriter::open(const QString& path)
{
    m_book = std::make_unique<Workbook>();
    m_book->path = path;
    // Temporary files beside the target, not in a shared /tmp.
    m_book->tmpdir = QFile::encodeName(QFileInfo(path).absolutePath());
    lxw_workbook_options options{};
    // In this mode the library flushes a row to a temporary file as soon as a later one is begun.
    // Memory stays flat, but rows must be written from top to bottom and cannot be changed
    // afterwards.
    options.constant_memory = LXW_TRUE;
    // The bytes live in m_book, which close() keeps until workbook_close() has returned, so the
    // pointer stays valid for the whole life of the workbook.
    options.tmpdir = m_book->tmpdir.data();
    options.use_zip64 = LXW_TRUE;
    const QByteArray file = QFile::encodeName(path);
    m_book->book = workbook_new_opt(file.constData(), &options);
    if (!m_book->book) {
        m_book.reset();
        return fileError(path, lc(QStringLiteral("the workbook could not be created")));
    }
    m_book->bold = workbook_add_format(m_book->book);
    m_book->sum = workbook_add_format(m_book->book);
    // The workbook stays in m_book on this error, and the destructor frees it.
    if (!m_book->bold || !m_book->sum)
        return Error::withMessage(lc(QStringLiteral("The spreadsheet could not be written (no memory).")));
    format_set_bold(m_book->bold);
    format_set_num_format(m_book->sum, "#,##0.00");
    format_set_bold(m_book->sum);
    return {};
}

Result<void> ExportXlsxWriter::beginSheet(const QString& name)
{
    if (!m_book || !m_book->book)
        return Error::withMessage(QStringLiteral("The workbook is not open."));
    // The previous sheet gets its totals now, while its row counter is still at hand.
    if (m_book->sheet)
        if (Result<void> ended = endSheet(); !ended)
            return ended;
    QByteArray sheetName;
    // Null and empty differ: an empty name goes through uniqueName() and becomes the localised
    // "Sheet", while null leaves the choice to the library. Its name for a first sheet, "Sheet1",
    // is recorded so that a later group of that title becomes "Sheet1 (2)".
    if (!name.isNull())
        sheetName = m_names.uniqueName(name).toUtf8();
    else
        m_names.uniqueName(QStringLiteral("Sheet1"));
    // Asked beforehand because workbook_add_worksheet() only returns null for a bad name, without
    // a reason. A null after this check is reported as lack of memory.
    if (!sheetName.isEmpty())
        if (const lxw_error valid = workbook_validate_sheet_name(m_book->book, sheetName.constData()); valid != LXW_NO_ERROR)
            return xlsxError(QString::fromUtf8(sheetName), valid);
    m_book->sheet = workbook_add_worksheet(m_book->book, sheetName.isEmpty() ? nullptr : sheetName.constData());
    if (!m_book->sheet)
        return xlsxError(name, LXW_ERROR_MEMORY_MALLOC_FAILED);
    m_book->row = 0;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        const QByteArray title = cellText(m_headers[i]).toUtf8();
        if (const lxw_error e = worksheet_write_string(m_book->sheet, 0, lxw_col_t(i), title.constData(), m_book->bold); e != LXW_NO_ERROR)
            return xlsxError(QStringLiteral("header"), e);
        // The width is 12 per unit of "col": 2 gives 24, and a missing, zero or negative value
        // counts as 1 and gives 12.
        const double width = std::max<std::int64_t>(m_columns[i].value(QStringLiteral("col")).integerValue(0), 1) * 12;
        if (const lxw_error e = worksheet_set_column(m_book->sheet, lxw_col_t(i), lxw_col_t(i), width, nullptr); e != LXW_NO_ERROR)
            return xlsxError(QStringLiteral("column"), e);
    }
    m_book->row = 1;
    return {};
}

Result<void> ExportXlsxWriter::addRow(const Value::Array& cells)
{
    if (!m_book || !m_book->book)
        return Error::withMessage(QStringLiteral("The workbook is not open."));
    // Also true after endSheet(), so a row added then opens another sheet with a default name.
    if (!m_book->sheet)
        if (Result<void> begun = beginSheet(QString()); !begun)
            return begun;
    const lxw_row_t row = m_book->row;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const Value& cell = cells[i];
        lxw_error e = LXW_NO_ERROR;
        // The format has no number for NaN, so the cell stays empty; the column index still
        // advances, and the cells after it keep their places.
        if (cell.isDecimal() && cell.decimalValue().isNaN()) {
            continue;
        } else if (cell.isDecimal() || cell.isInteger() || cell.isReal()) {
            // A decimal of up to 15 significant digits survives the double exactly: the file
            // holds it as its shortest decimal text.
            const double number = cell.isDecimal()   ? cell.decimalValue().toString().toDouble()
                                  : cell.isInteger() ? double(cell.integerValue())
                                                     : cell.realValue();
            e = worksheet_write_number(m_book->sheet, row, lxw_col_t(i), number, nullptr);
        } else {
            // Dates are written as the same short text as in the CSV. Null turns into an empty
            // text and is left out below.
            const QString text = cell.isDate() ? ExportCsv::fieldText(cell) : cell.stringValue(cell.isNull() ? QString() : cell.description());
            if (text.isEmpty())
                continue;
            const QByteArray utf8 = cellText(text).toUtf8();
            e = worksheet_write_string(m_book->sheet, row, lxw_col_t(i), utf8.constData(), nullptr);
        }
        if (e != LXW_NO_ERROR)
            return xlsxError(QStringLiteral("row %1").arg(row + 1), e);
    }
    // Reached only when the whole row was written; after an error the counter still points at the
    // failed row.
    ++m_book->row;
    return {};
}

Result<void> ExportXlsxWriter::endSheet()
{
    // Without a current sheet this succeeds and does nothing, so close() can call it in any state.
    if (!m_book || !m_book->sheet)
        return {};
    const lxw_row_t sumRow = m_book->row;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (!m_columns[i].value(QStringLiteral("sum")).boolValue(false))
            continue;
        lxw_error e = LXW_NO_ERROR;
        if (sumRow <= 1) {
            // No document rows: a range from row 2 to row 1 would be read as D1:D2, its own cell.
            e = worksheet_write_number(m_book->sheet, sumRow, lxw_col_t(i), 0, m_book->sum);
        } else {
            char range[64] = {};
            // Three document rows fill the indexes 1 to 3 and leave sumRow at 4. For the fourth
            // column the range is $D$2:$D$4, and the total lands in D5, outside its own range.
            lxw_rowcol_to_range_abs(range, 1, lxw_col_t(i), sumRow - 1, lxw_col_t(i));
            const QByteArray formula = QByteArrayLiteral("=SUM(") + range + ')';
            e = worksheet_write_formula(m_book->sheet, sumRow, lxw_col_t(i), formula.constData(), m_book->sum);
        }
        if (e != LXW_NO_ERROR)
            return xlsxError(QStringLiteral("sum"), e);
    }
    m_book->sheet = nullptr;
    return {};
}

Result<void> ExportXlsxWriter::close()
{
    if (!m_book || !m_book->book)
        return Error::withMessage(QStringLiteral("The workbook is not open."));
    // A failed total does not end the method here: the workbook must still be closed to free it.
    // Its pointer is cleared first, so the destructor cannot close it a second time.
    Result<void> ended = endSheet();
    lxw_workbook* book = m_book->book;
    m_book->book = nullptr;
    const lxw_error closed = workbook_close(book);
    const QString path = m_book->path;
    m_book.reset();
    // Either failure removes the file, and an error from the totals wins over one from closing
    // because it happened first.
    if (!ended || closed != LXW_NO_ERROR) {
        QFile::remove(path);
        return ended ? xlsxError(path, closed) : ended;
    }
    return {};
}

// --- JSON ---------------------------------------------------------------------------------------

Value ExportJson::objectForEntity(const BaseEntity* entity)
{
    return jsonObject(QBDocumentApi::toJSONObject(entity));
}

Result<QByteArray> ExportJson::data(const Value& value)
{
    return toJSONData(value);
}

Result<void> ExportJsonWriter::open(const QString& path)
{
    // Reset here so that a writer used for a second file does not begin its array with a comma.
    m_first = true;
    if (Result<void> opened = openSave(m_file, path); !opened)
        return opened;
    return writeAll(m_file.get(), QByteArrayLiteral("["));
}

Result<void> ExportJsonWriter::add(const BaseEntity* entity)
{
    // Serialised before anything is written, so an entity that fails leaves no stray comma and the
    // array can go on with the next one.
    const Result<QByteArray> item = ExportJson::data(ExportJson::objectForEntity(entity));
    if (!item)
        return item.error();
    if (Result<void> comma = m_first ? Result<void>() : writeAll(m_file.get(), QByteArrayLiteral(",")); !comma)
        return comma;
    m_first = false;
    return writeAll(m_file.get(), *item);
}

Result<void> ExportJsonWriter::close()
{
    // Without any add() the file holds "[]", which is still a valid array. If this write fails
    // nothing is committed, and the target stays as it was.
    if (Result<void> end = writeAll(m_file.get(), QByteArrayLiteral("]")); !end)
        return end;
    return commitSave(m_file);
}
