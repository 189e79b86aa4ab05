/*
 * Writes exports as CSV, XLSX and JSON and checks the results, partly by exact bytes and partly by
 * reading them back with independent tools: unzip, Python's csv module and openpyxl. The writers
 * share one pattern: open, add rows or documents, then close, and the output is read after close.
 * The spreadsheet writer also needs beginSheet before the rows of a sheet. Sheet naming and
 * grouping by contact are tested on their own, without a file. Tests whose Python tool isn't
 * installed are skipped.
 */
#include "ExportFixture.h"

#include "export/ExportFormats.h"
#include "model/TagEntity.h"
#include "platform/foundation/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// A file that can't be opened reads as empty, so a comparison with expected content fails instead
// of crashing.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One member of a zip archive, through the unzip tool (an independent reader).
QByteArray unzipMember(const QString& archive, const QString& member, int* exitCode = nullptr)
{
    QProcess unzip;
    // With -p unzip writes just the member's bytes to standard output, with no file names or
    // messages mixed in.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, member});
    unzip.waitForFinished(60000);
    if (exitCode)
        *exitCode = unzip.exitCode();
    return unzip.readAllStandardOutput();
}

// Lets unzip check the whole archive, including its checksums. 0 means intact; a crash gives -1,
// so it can't pass as success.
int unzipTest(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    unzip.waitForFinished(60000);
    return unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
}

// Builds a column description. sum asks for a total under the column and col sets its width; both
// keys are left out at their defaults, so the writer is also tested with descriptions that lack
// them.
Value::Dictionary column(const char* id, const char* title, bool sum = false, int col = 0)
{
    Value::Dictionary c;
    c.insert("id", Value(id));
    c.insert("title", Value(title));
    if (sum)
        c.insert("sum", Value(true));
    if (col)
        c.insert("col", Value(col));
    return c;
}

}  // namespace

TEST(ExportCsvTest, FieldsAreQuotedAndOnlyTextsAreGuarded)
{
    // Amounts follow the default locale, so it is fixed here and doesn't depend on the machine.
    const ScopedDefaultLocale locale(QStringLiteral("de_DE"));
    struct Case {
        Value value;
        QByteArray field;
    };
    // Each field is quoted and inner quotes are doubled. A text that starts with =, +, -, @, a tab
    // or a carriage return gets a leading apostrophe, because spreadsheet programs could run it as
    // a formula; "a=b" has its sign further in and stays as it is. Decimals are exempt, so the
    // number -12 becomes "-12,00" while the text "-12,00" gets the apostrophe. Bytes are treated
    // like text, and bytes that aren't UTF-8 give an empty field.
    const std::vector<Case> cases = {
        {Value("He said \"hi\"; then left"), "\"He said \"\"hi\"\"; then left\""},
        {Value(""), "\"\""},
        {Value(), "\"\""},
        {Value("=HYPERLINK(\"http://x\")"), "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {Value("+49 30 1234"), "\"'+49 30 1234\""},
        {Value("-12,00"), "\"'-12,00\""},  // a text that looks like a number is still a text
        {Value("@SUM(A1)"), "\"'@SUM(A1)\""},
        {Value("\tx"), "\"'\tx\""},
        {Value("\rx"), "\"'\rx\""},
        {Value("a=b"), "\"a=b\""},
        {Value(Decimal::fromString(u"-12")), "\"-12,00\""},
        {Value(Decimal::fromString(u"1234.5")), "\"1.234,50\""},
        {Value(QByteArray("=bytes")), "\"'=bytes\""},
        {Value(QByteArray("\xff\xfe")), "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportCsv::makeCSVLineOfArray({c.value}), c.field + "\n") << c.value.description().toStdString();
    // Fields are separated by semicolons, which leaves the decimal comma free.
    EXPECT_EQ(ExportCsv::makeCSVLineOfArray({Value("a"), Value(""), Value(Decimal(1))}), QByteArray("\"a\";\"\";\"1,00\"\n"));
    // A row without fields is still a line of its own.
    EXPECT_EQ(ExportCsv::makeCSVLineOfArray({}), QByteArray("\n"));
}

TEST(ExportCsvTest, EnglishLocaleAmounts)
{
    const ScopedDefaultLocale locale(QStringLiteral("en_US"));
    // The same amount as in the German case, with the separators swapped.
    EXPECT_EQ(ExportCsv::makeCSVLineOfArray({Value(Decimal::fromString(u"1234.5"))}), QByteArray("\"1,234.50\"\n"));
}

TEST(ExportCsvTest, PythonsCsvModuleReadsTheFileBack)
{
    const ScopedDefaultLocale locale(QStringLiteral("de_DE"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 missing";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Export.csv"));
    ExportCsvWriter writer;
    ASSERT_TRUE(writer.open(path, {QStringLiteral("=Title"), QStringLiteral("Amount")}));
    // One field holds the separator, quotes, a line break and non-Latin letters, so a mistake in
    // quoting would shift the columns or rows that Python sees.
    ASSERT_TRUE(writer.addRow({Value("Łódź; \"東京\"\nline 2"), Value(Decimal::fromString(u"-1234.56"))}));
    ASSERT_TRUE(writer.addRow({Value("-5"), Value("")}));
    ASSERT_TRUE(writer.close());
    // The file starts directly with its header, without a UTF-8 byte order mark; Python's plain
    // utf-8 codec would keep the mark as part of the first title.
    EXPECT_FALSE(readFile(path).startsWith("\xEF\xBB\xBF"));

    QProcess p;
    // newline='' leaves line breaks to the csv module, so the one inside the quoted field comes
    // back unchanged.
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import csv,json,sys\n"
                                    "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8',newline=''),delimiter=';'))\n"
                                    "print(json.dumps(rows))"),
                     path});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const Result<Value> rows = parseJson(p.readAllStandardOutput());
    ASSERT_TRUE(rows);
    // The guard is part of the data: a reader gets the apostrophe back, in the header as well as
    // in the rows. The decimal -1234.56 comes back as formatted text without one.
    const Value expected(Value::Array{Value(Value::Array{Value("'=Title"), Value("Amount")}),
                                      Value(Value::Array{Value("Łódź; \"東京\"\nline 2"), Value("-1.234,56")}),
                                      Value(Value::Array{Value("'-5"), Value("")})});
    EXPECT_EQ(*rows, expected) << rows->description().toStdString();
}

TEST(ExportCsvTest, AFileThatCannotBeCreatedFails)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ExportCsvWriter writer;
    // A regular file where a folder is needed (root ignores permissions).
    EXPECT_FALSE(writer.open(dir.filePath(QStringLiteral("file/Export.csv")), {QStringLiteral("a")}));
}

TEST(ExportSheetNamesTest, NamesTheFormatAccepts)
{
    // One object for all cases, since it remembers the names it gave out. The cases build on each
    // other and their order matters.
    ExportSheetNames names;
    const QString long40 = QString(40, QLatin1Char('x'));
    struct Case {
        QString wanted;
        QString name;
    };
    // Names are compared without case, so "A", "a", "A" become "A", "a (2)", "A (3)". The limit is
    // 31 characters including the number: the second long name is cut to 27 to make room for the 4
    // of " (2)". Forbidden characters each become "_", outer apostrophes are removed, and an empty
    // rest becomes "Sheet". "History" is numbered at its first use because Excel reserves that
    // name. The emoji counts as one character, so 30 letters and the emoji fit and the z is
    // dropped.
    const std::vector<Case> cases = {
        {QStringLiteral("A"), QStringLiteral("A")},
        {QStringLiteral("a"), QStringLiteral("a (2)")},
        {QStringLiteral("A"), QStringLiteral("A (3)")},
        {long40, QString(31, QLatin1Char('x'))},
        {long40, QString(27, QLatin1Char('x')) + QStringLiteral(" (2)")},
        {QStringLiteral("a/b\\c[d]:e*f?g"), QStringLiteral("a_b_c_d__e_f_g")},
        {QStringLiteral("'quoted'"), QStringLiteral("quoted")},
        {QStringLiteral("''"), QStringLiteral("Sheet")},
        {QString(), QStringLiteral("Sheet (2)")},
        {QStringLiteral("History"), QStringLiteral("History (2)")},
        {QStringLiteral("history"), QStringLiteral("history (3)")},
        {QString(30, QLatin1Char('y')) + QStringLiteral("\U0001F600z"), QString(30, QLatin1Char('y')) + QStringLiteral("\U0001F600")},
        {QStringLiteral("ÄRGER"), QStringLiteral("ÄRGER")},
        {QStringLiteral("ärger"), QStringLiteral("ärger (2)")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names.uniqueName(c.wanted), c.name) << c.wanted.toStdString();
}

TEST(ExportGroupsTest, UnassignedFirstThenTitlesIgnoringCase)
{
    // Each pair is a contact's id and title, and a group lists the positions of its documents in
    // this input. Grouping goes by id: c1 collects positions 0 and 3, while c3 stays separate
    // despite the same title. An empty id puts position 1 in the "Unassigned" group, which leads
    // the list.
    const QList<ExportGroup> groups = exportGroups({{"c1", "b"}, {"", ""}, {"c2", "A"}, {"c1", "b"}, {"c3", "b"}});
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].title, QStringLiteral("Unassigned"));
    EXPECT_EQ(groups[0].documents, QList<int>{1});
    EXPECT_EQ(groups[1].title, QStringLiteral("A"));
    EXPECT_EQ(groups[2].documents, (QList<int>{0, 3}));
    EXPECT_EQ(groups[3].documents, QList<int>{4});  // another contact of the same title
    // Without an unassigned document there is no empty "Unassigned" group.
    EXPECT_EQ(exportGroups({{"c1", "x"}}).size(), 1);
    EXPECT_TRUE(exportGroups({}).isEmpty());
}

TEST(ExportXlsxTest, SheetsHoldTextsNumbersAndTotals)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Export.xlsx"));
    const Value::Array columns{Value(column("note", "Note", false, 3)), Value(column("amount", "Amount", true)),
                               Value(column("tax", "Tax", true))};
    // Longer than the 32767 characters that Excel allows in a cell, so the writer has to cut it.
    const QString longText = QString(40000, QLatin1Char('w'));
    {
        // The inner scope ends the writer's life before other programs read the file.
        ExportXlsxWriter writer(columns);
        ASSERT_TRUE(writer.open(path));
        ASSERT_TRUE(writer.beginSheet(QStringLiteral("A")));
        ASSERT_TRUE(writer.addRow({Value("=HYPERLINK(\"http://x\",\"y\")"), Value(Decimal::fromString(u"-119.10")), Value(Decimal::fromString(u"0.1"))}));
        ASSERT_TRUE(writer.addRow({Value(longText), Value(Decimal::fromString(u"1234567.89")), Value("")}));
        ASSERT_TRUE(writer.beginSheet(QStringLiteral("a")));  // ends the first sheet
        ASSERT_TRUE(writer.close());
    }
    ASSERT_EQ(unzipTest(path), 0);
    const QByteArray workbook = unzipMember(path, QStringLiteral("xl/workbook.xml"));
    EXPECT_TRUE(workbook.contains("name=\"A\"")) << workbook.toStdString();
    EXPECT_TRUE(workbook.contains("name=\"a (2)\"")) << workbook.toStdString();

    const QString sheet1 = QString::fromUtf8(unzipMember(path, QStringLiteral("xl/worksheets/sheet1.xml")));
    // The note is a text cell, never a formula; the only formulas are the totals.
    EXPECT_TRUE(sheet1.contains(QStringLiteral("t=\"inlineStr\"><is><t>=HYPERLINK(\"http://x\",\"y\")</t>"))) << sheet1.left(2000).toStdString();
    const QRegularExpression formulas(QStringLiteral("<f>([^<]*)</f>"));
    QStringList found;
    for (auto it = formulas.globalMatch(sheet1); it.hasNext();)
        found.append(it.next().captured(1));
    // Row 1 is the header, so two documents fill rows 2 and 3. The note column has no sum and
    // therefore no formula.
    EXPECT_EQ(found, (QStringList{"SUM($B$2:$B$3)", "SUM($C$2:$C$3)"}));
    // Numbers are stored without trailing zeros and without rounding noise: -119.10 becomes
    // -119.1, and 0.1 stays 0.1.
    EXPECT_TRUE(sheet1.contains(QStringLiteral("<v>-119.1</v>")));
    EXPECT_TRUE(sheet1.contains(QStringLiteral("<v>0.1</v>")));
    EXPECT_TRUE(sheet1.contains(QStringLiteral("<v>1234567.89</v>")));
    // Exactly 32767 letters directly before the closing tag, and no run of 32768, show that the
    // text was cut at the limit.
    EXPECT_TRUE(sheet1.contains(QString(32767, QLatin1Char('w')) + QStringLiteral("</t>")));
    EXPECT_FALSE(sheet1.contains(QString(32768, QLatin1Char('w'))));
    EXPECT_TRUE(sheet1.contains(QStringLiteral("width=\"36.7109375\""))) << "note column 3 x 12 wide";

    // The empty sheet: header and zero totals, no formula over its own cell.
    const QString sheet2 = QString::fromUtf8(unzipMember(path, QStringLiteral("xl/worksheets/sheet2.xml")));
    EXPECT_FALSE(sheet2.contains(QStringLiteral("<f>")));
    // With no documents the total stands directly under the header, in row 2.
    EXPECT_TRUE(sheet2.contains(QStringLiteral("r=\"B2\"")));
    EXPECT_TRUE(sheet2.contains(QStringLiteral("<v>0</v>")));
    EXPECT_TRUE(sheet2.contains(QStringLiteral("Amount")));
}

TEST(ExportXlsxTest, AWorkbookWithoutSheetsStillOpens)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Empty.xlsx"));
    ExportXlsxWriter writer({Value(column("amount", "Amount", true))});
    ASSERT_TRUE(writer.open(path));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(unzipTest(path), 0);
    // A workbook needs at least one sheet to open, so close has to add one when beginSheet was
    // never called.
    EXPECT_TRUE(unzipMember(path, QStringLiteral("xl/workbook.xml")).contains("<sheet "));

    ExportXlsxWriter blocked({});
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = dir.filePath(QStringLiteral("file/x.xlsx"));
    // The path runs through a regular file, so it can't be created. The failure may show when
    // opening or only when the file is written on close; either is accepted, but one of them has
    // to report it.
    Result<void> result = blocked.open(bad);
    if (result)
        result = blocked.close();
    EXPECT_FALSE(result);
}

TEST_F(ExportFixture, JsonFileIsTheArrayOfApiObjects)
{
    DocumentEntity* a = receipt("119.00");
    a->setNotes(QStringLiteral("Łódź \"東京\""));
    DocumentEntity* b = receipt("0.10", true);
    // The second receipt is a credit with a known uid, which is looked for under "id" below.
    ASSERT_TRUE(b->setValueForKey(QStringLiteral("uid"), QStringLiteral("b-uid")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Export.json"));
    ExportJsonWriter writer;
    ASSERT_TRUE(writer.open(path));
    ASSERT_TRUE(writer.add(a));
    ASSERT_TRUE(writer.add(b));
    ASSERT_TRUE(writer.close());

    const QByteArray bytes = readFile(path);
    // Documents added one by one must give the same bytes as serializing the whole array at once,
    // including brackets, separators and layout.
    const Result<QByteArray> whole = ExportJson::data(Value(Value::Array{ExportJson::objectForEntity(a), ExportJson::objectForEntity(b)}));
    ASSERT_TRUE(whole);
    EXPECT_EQ(bytes, *whole);
    const Result<Value> parsed = parseJson(bytes);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->isArray());
    ASSERT_EQ(parsed->size(), 2);
    EXPECT_EQ(parsed->at(1).value(QStringLiteral("id")), Value("b-uid"));

    ExportJsonWriter empty;
    const QString emptyPath = dir.filePath(QStringLiteral("Empty.json"));
    ASSERT_TRUE(empty.open(emptyPath));
    ASSERT_TRUE(empty.close());
    // Without documents the result is still a valid empty array.
    EXPECT_EQ(readFile(emptyPath), QByteArray("[]"));
}

namespace {

// A Python that has openpyxl (the system's first), or nothing.
QString pythonWithOpenpyxl()
{
    // The second candidate is whichever python3 the search path finds, which may be another
    // installation with other modules. It can be empty or the same program again; neither does
    // harm.
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
        if (candidate.isEmpty() || !QFileInfo(candidate).isExecutable())
            continue;
        QProcess p;
        // A Python without the module is of no use here, so the import is actually run and its
        // exit code decides.
        p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return candidate;
    }
    return {};
}

}  // namespace

TEST(ExportXlsxTest, OpenpyxlReadsNamesTypesAmountsAndTotals)
{
    const QString python = pythonWithOpenpyxl();
    if (python.isEmpty())
        GTEST_SKIP() << "openpyxl missing";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Export.xlsx"));
    const Value::Array columns{Value(column("note", "=Note", false, 3)), Value(column("amount", "Amount", true))};
    // Too long for a sheet name and with characters the format forbids. The checks below test just
    // these two limits, not the exact name.
    const QString longName = QStringLiteral("Bewirtung und Reisekosten 2024 im Ausland: Teil [1]");
    {
        ExportXlsxWriter writer(columns);
        ASSERT_TRUE(writer.open(path));
        ASSERT_TRUE(writer.beginSheet(QStringLiteral("A")));
        ASSERT_TRUE(writer.addRow({Value("=HYPERLINK(\"http://x\")"), Value(Decimal::fromString(u"-119.10"))}));
        ASSERT_TRUE(writer.addRow({Value("+49 30 1234"), Value(Decimal::fromString(u"0.20"))}));
        ASSERT_TRUE(writer.beginSheet(QStringLiteral("a")));
        ASSERT_TRUE(writer.addRow({Value("Łódź"), Value(Decimal::fromString(u"1234567.89"))}));
        // Two sheets begin without rows. Each beginSheet finishes the one before it, and close
        // finishes the last.
        ASSERT_TRUE(writer.beginSheet(longName));
        ASSERT_TRUE(writer.beginSheet(QStringLiteral("History")));
        ASSERT_TRUE(writer.close());
    }
    QProcess p;
    // The script prints the sheet names and, for each cell, openpyxl's type letter with the value
    // as text: s for text, n for a number, f for a formula. The type tells a text starting with
    // "=" apart from a real formula.
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import json,sys,openpyxl\n"
                                    "wb=openpyxl.load_workbook(sys.argv[1])\n"
                                    "out={'names':wb.sheetnames,'sheets':[]}\n"
                                    "for ws in wb.worksheets:\n"
                                    "  out['sheets'].append([[(c.data_type, str(c.value)) for c in row] for row in ws.iter_rows()])\n"
                                    "print(json.dumps(out))"),
                     path});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const Result<Value> read = parseJson(p.readAllStandardOutput());
    ASSERT_TRUE(read);
    const Value::Dictionary book = read->dictionaryValue();
    QStringList names;
    for (const Value& name : book.value(QStringLiteral("names")).arrayValue())
        names.append(name.stringValue());
    // Stops here if the count is wrong, since the names are read by index next.
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[0], QStringLiteral("A"));
    EXPECT_EQ(names[1], QStringLiteral("a (2)"));
    EXPECT_LE(names[2].size(), 31);
    EXPECT_FALSE(names[2].contains(QLatin1Char('[')) || names[2].contains(QLatin1Char(':')));
    EXPECT_EQ(names[3], QStringLiteral("History (2)"));

    // Sheet, row and column count from 0, so row 0 is the header and row 1 is row 2 in the
    // formulas. The result pairs the type letter with the value.
    auto cell = [&](int sheet, int row, int col) {
        const Value::Array pair =
            book.value(QStringLiteral("sheets")).arrayValue().value(sheet).arrayValue().value(row).arrayValue().value(col).arrayValue();
        return std::pair{pair.value(0).stringValue(), pair.value(1).stringValue()};
    };
    // Header and notes are text cells, whatever they begin with; amounts are numbers equal to the
    // decimals; the totals are formulas over the document rows only.
    EXPECT_EQ(cell(0, 0, 0), (std::pair{QStringLiteral("s"), QStringLiteral("=Note")}));
    EXPECT_EQ(cell(0, 1, 0), (std::pair{QStringLiteral("s"), QStringLiteral("=HYPERLINK(\"http://x\")")}));
    EXPECT_EQ(cell(0, 2, 0), (std::pair{QStringLiteral("s"), QStringLiteral("+49 30 1234")}));
    EXPECT_EQ(cell(0, 1, 1), (std::pair{QStringLiteral("n"), QStringLiteral("-119.1")}));
    EXPECT_EQ(cell(0, 2, 1), (std::pair{QStringLiteral("n"), QStringLiteral("0.2")}));
    // Two documents in rows 2 and 3 put the total in row 4, which is index 3 here.
    EXPECT_EQ(cell(0, 3, 1), (std::pair{QStringLiteral("f"), QStringLiteral("=SUM($B$2:$B$3)")}));
    EXPECT_EQ(cell(1, 1, 0), (std::pair{QStringLiteral("s"), QStringLiteral("Łódź")}));
    EXPECT_EQ(cell(1, 1, 1), (std::pair{QStringLiteral("n"), QStringLiteral("1234567.89")}));
    // With a single document the formula names one cell instead of a range.
    EXPECT_EQ(cell(1, 2, 1), (std::pair{QStringLiteral("f"), QStringLiteral("=SUM($B$2)")}));
    // A sheet without documents: its total is 0, not a formula over its own cell.
    EXPECT_EQ(cell(2, 1, 1), (std::pair{QStringLiteral("n"), QStringLiteral("0")}));
}
