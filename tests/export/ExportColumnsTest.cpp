/*
 * Checks how export columns are built, merged with a stored list and turned into row cells. The
 * defaults come from the tax rates and the currency, and merging lays a stored choice over them. A
 * document becomes a dictionary keyed by column id, and the visible columns then pick the cells
 * out of such a dictionary. The ids tie these steps together: a tax column's id, such as tax19,
 * must be the key under which the row holds that rate's tax.
 */
#include "ExportFixture.h"

#include "export/ExportColumns.h"

namespace {

QStringList ids(const Value::Array& columns)
{
    QStringList result;
    for (const Value& c : columns)
        result.append(c.value(QStringLiteral("id")).stringValue());
    return result;
}

// The result points into the caller's array, so it must not outlive that array or a change to it.
// It is nullptr when no column has the id.
const Value* columnWithId(const Value::Array& columns, const QString& id)
{
    for (const Value& c : columns)
        if (c.value(QStringLiteral("id")).stringValue() == id)
            return &c;
    return nullptr;
}

}  // namespace

TEST(ExportColumnsTest, DefaultsEndWithOneTaxColumnPerRate)
{
    const Value::Array columns = ExportColumns::defaultColumns({Decimal(19), Decimal::fromString(u"7.5")}, QStringLiteral("EUR"));
    // Eighteen fixed columns plus one for each of the two rates; the last check repeats the count
    // without rates. The id keeps the decimal point of the rate, so 7.5 gives tax7.5.
    ASSERT_EQ(columns.size(), 20);
    EXPECT_EQ(ids(columns).mid(0, 3), (QStringList{"reference", "date", "paid"}));
    EXPECT_EQ(ids(columns).mid(17), (QStringList{"credit", "tax19", "tax7.5"}));
    EXPECT_EQ(columns[18].value(QStringLiteral("title")).stringValue(), QStringLiteral("Tax 19%"));
    EXPECT_FALSE(columns[18].value(QStringLiteral("hidden")).boolValue(true));
    EXPECT_TRUE(columns[18].value(QStringLiteral("sum")).boolValue());
    EXPECT_EQ(columns[18].value(QStringLiteral("align")).integerValue(), 2);
    EXPECT_EQ(columnWithId(columns, "taxNorm")->value(QStringLiteral("title")).stringValue(), QStringLiteral("Tax in EUR"));
    EXPECT_TRUE(columnWithId(columns, "note")->value(QStringLiteral("wrapped")).boolValue());
    EXPECT_EQ(columnWithId(columns, "note")->value(QStringLiteral("col")).integerValue(), 3);
    // The date column has no col key at all, which the merge test builds on.
    EXPECT_FALSE(columnWithId(columns, "date")->contains(QStringLiteral("col")));
    EXPECT_EQ(ExportColumns::defaultColumns({}, QStringLiteral("EUR")).size(), 18);
}

TEST(ExportColumnsTest, MergeKeepsOrderTitlesAndVisibilityButResetsLayout)
{
    const Value::Array defaults = ExportColumns::defaultColumns({Decimal(19), Decimal(7)}, QStringLiteral("USD"));

    Value::Dictionary amount;
    amount.insert("id", Value("amount"));
    amount.insert("title", Value("Betrag in EUR"));  // made when the currency was still EUR
    amount.insert("hidden", Value(true));
    // This align and the sum below differ from the default amount column, which has 2 and true, so
    // the checks can tell which side won.
    amount.insert("align", Value(0));
    amount.insert("sum", Value(false));
    Value::Dictionary date;
    date.insert("id", Value("date"));
    date.insert("title", Value("Datum"));
    // The default date column lacks this key, so merging has to remove it and not just overwrite
    // it.
    date.insert("col", Value(9));
    Value::Dictionary removedRate;
    removedRate.insert("id", Value("tax16"));
    removedRate.insert("title", Value("Tax 16%"));
    removedRate.insert("sum", Value(true));
    Value::Dictionary noId;
    noId.insert("title", Value("broken"));
    // The last two entries must be dropped: a dictionary without an id and a plain number. tax16
    // has an id but no matching default, and is kept.
    const Value stored(Value::Array{Value(amount), Value(removedRate), Value(date), Value(noId), Value(42)});

    const Value::Array merged = ExportColumns::merged(stored, defaults);
    // Stored order first, the rest of the defaults after them in default order.
    EXPECT_EQ(ids(merged).mid(0, 4), (QStringList{"amount", "tax16", "date", "reference"}));
    // Of the three stored entries that are kept, amount and date are defaults too and tax16 is
    // extra: 20 defaults + 1 = 21.
    EXPECT_EQ(merged.size(), 1 + defaults.size());
    EXPECT_EQ(ids(merged).mid(merged.size() - 2), (QStringList{"tax19", "tax7"}));
    EXPECT_FALSE(merged.last().value(QStringLiteral("hidden")).boolValue(true));

    const Value& m0 = merged[0];
    // The title and the hidden flag come from the stored column, even though the title names the
    // old currency. The align, sum and fixed values come from the default column.
    EXPECT_EQ(m0.value("title").stringValue(), QStringLiteral("Betrag in EUR"));
    EXPECT_TRUE(m0.value("hidden").boolValue());
    EXPECT_EQ(m0.value("align").integerValue(), 2);
    EXPECT_TRUE(m0.value("sum").boolValue());
    EXPECT_TRUE(m0.value("fixed").boolValue());
    EXPECT_FALSE(merged[2].contains("col"));  // the default date column has no width
    // A stored column with no default has no layout to take over, so it passes through unchanged.
    EXPECT_EQ(merged[1], Value(removedRate));

    // Nothing stored (or no list): the defaults.
    EXPECT_EQ(ExportColumns::merged(Value(), defaults), defaults);
    EXPECT_EQ(ExportColumns::merged(Value("x"), defaults), defaults);
}

TEST_F(ExportFixture, RowValuesOfReceiptsAndPlainDocuments)
{
    const QList<Decimal> rates{Decimal(19), Decimal(7)};
    // The gross and the tax are set as positive numbers; the minus sign of a debit appears only
    // when the row is built.
    DocumentEntity* debit = receipt("119.00");
    DocumentEntityAmounts::setTaxForRate(debit, Decimal(19), Decimal(19));
    debit->setNotes(QStringLiteral("=HYPERLINK(\"x\")"));
    debit->setSender(sender(QStringLiteral("Łódź GmbH")));
    debit->setPaymentDate(QDateTime(QDate(2024, 4, 1), QTime(9, 0)));

    DocumentEntity* credit = receipt("50", true);
    DocumentEntity* foreign = receipt("10.00", false, "USD");
    // A currency other than the default one, with a rate and its date, is what fills the two
    // exchange cells.
    foreign->setExchangeRate(Decimal::fromString(u"0.9"));
    foreign->setExchangeRateDate(QDateTime(QDate(2024, 3, 4), QTime(0, 0)));

    DocumentEntity* plain = receipt("20.00");
    // This flag makes a plain document of a receipt with a gross of 20.00, so its money cells must
    // come out empty although an amount is there.
    DocumentEntityAccessors::setQzIsDocument(plain, true);

    // The second argument picks the sign. With true the debit's amounts turn negative, -119.00
    // gross and -19 tax; with false they stay as set. A credit keeps its positive 50 even with
    // true.
    const Value::Dictionary signedDebit = ExportColumns::valuesForDocument(debit, true, rates, QStringLiteral("a.pdf"));
    const Value::Dictionary unsignedDebit = ExportColumns::valuesForDocument(debit, false, rates, QString());
    EXPECT_EQ(signedDebit.value("type"), Value("row"));
    EXPECT_EQ(signedDebit.value("gross"), Value(Decimal::fromString(u"-119.00")));
    EXPECT_EQ(unsignedDebit.value("gross"), Value(Decimal::fromString(u"119.00")));
    EXPECT_EQ(signedDebit.value("tax19"), Value(Decimal(-19)));
    EXPECT_EQ(unsignedDebit.value("tax19"), Value(Decimal(19)));
    // No tax was set for 7 %, so the cell is an empty text and not a zero.
    EXPECT_EQ(signedDebit.value("tax7"), Value(""));
    EXPECT_EQ(signedDebit.value("provider"), Value("Łódź GmbH"));
    EXPECT_EQ(signedDebit.value("category"), Value(""));
    EXPECT_EQ(signedDebit.value("filename"), Value("a.pdf"));
    EXPECT_TRUE(signedDebit.value("paid").isDate());
    EXPECT_EQ(signedDebit.value("credit"), Value("export.doctype.debit"));
    // Default currency: no exchange values.
    EXPECT_EQ(signedDebit.value("exchangeRate"), Value(""));
    EXPECT_EQ(signedDebit.value("exchangeRateDate"), Value(""));

    const Value::Dictionary signedCredit = ExportColumns::valuesForDocument(credit, true, rates, QString());
    EXPECT_EQ(signedCredit.value("gross"), Value(Decimal(50)));
    EXPECT_EQ(signedCredit.value("credit"), Value("export.doctype.credit"));

    const Value::Dictionary foreignRow = ExportColumns::valuesForDocument(foreign, true, rates, QString());
    EXPECT_EQ(foreignRow.value("exchangeRate"), Value(Decimal::fromString(u"0.9")));
    EXPECT_TRUE(foreignRow.value("exchangeRateDate").isDate());

    const Value::Dictionary plainRow = ExportColumns::valuesForDocument(plain, true, rates, QString());
    EXPECT_EQ(plainRow.value("credit"), Value("export.doctype.document"));
    for (const char* key : {"tax19", "tax7", "exchangeRate", "exchangeRateDate", "gross", "tax", "amount", "paid"})
        EXPECT_EQ(plainRow.value(QString::fromLatin1(key)), Value("")) << key;

    // Every default column has a value in every row.
    for (const Value& column : ExportColumns::defaultColumns(rates, "EUR"))
        EXPECT_TRUE(plainRow.contains(column.value("id").stringValue())) << column.value("id").stringValue().toStdString();
}

TEST(ExportColumnsTest, ExportRowFollowsVisibleColumnsAndWritesDates)
{
    const ScopedDefaultLocale locale(QStringLiteral("de_DE"));
    Value::Dictionary row;
    row.insert("note", Value("n"));
    row.insert("paid", Value(QDateTime(QDate(2024, 4, 1), QTime(9, 0))));
    row.insert("gross", Value(Decimal::fromString(u"-1.5")));
    Value::Array columns = ExportColumns::defaultColumns({}, "EUR");
    // Hides the columns outside these four. The order of the names in this list has no effect on
    // the result.
    for (Value& c : columns)
        c.insert("hidden", Value(!QStringList{"paid", "note", "gross", "currency"}.contains(c.value("id").stringValue())));
    const Value::Array visible = ExportColumns::visibleColumns(columns);
    // Cells follow the order of the default columns, not that of the list above or of the row:
    // gross, titled Amount, comes last, after the currency.
    EXPECT_EQ(ExportColumns::titles(visible), (QStringList{"Paid", "Note", "Currency", "Amount"}));
    const Value::Array cells = ExportColumns::exportRow(row, visible);
    ASSERT_EQ(cells.size(), 4);
    // The row holds a date with a time, but the cell is text. The check for a 4 is loose, since 1
    // April 2024 has one in the month and one in the year.
    EXPECT_TRUE(cells[0].isString());
    EXPECT_FALSE(cells[0].stringValue().isEmpty());
    EXPECT_TRUE(cells[0].stringValue().contains(QLatin1String("4")));
    EXPECT_EQ(cells[1], Value("n"));
    EXPECT_EQ(cells[2], Value(""));  // missing from the row
    // Numbers stay decimals with their sign and are not turned into text as the date is.
    EXPECT_EQ(cells[3], Value(Decimal::fromString(u"-1.5")));
}
