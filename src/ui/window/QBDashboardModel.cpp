/*
 * Turns documents into the nested dictionary of totals, groups, tags and chart bars that a
 * dashboard shows. QBDashboardDocument::from() and fromStored() first flatten each document into a
 * snapshot with its net, tax and converted amounts; the model then works from these snapshots and
 * its settings. calculateValuesWithTitle() keeps the receipts, finds their date range, fills the
 * bars and calls prepare() once for credit and once for debit, which in turn uses sum(), taxes()
 * and groupList(). These helpers pass pointers into the caller's list, so that list must stay
 * unchanged during the call. Missing and NaN amounts add nothing to a sum.
 */
#include "ui/window/QBDashboardModel.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/SenderEntity.h"
#include "model/QBAmountTransformer.h"
#include "model/QBShortDateTransformer.h"
#include "platform/foundation/Collections.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBLocalize.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

bool presentNonZero(const std::optional<Decimal>& number)
{
    return number && !number->isNaN() && !number->isZero();
}

// One NaN added to a sum would turn the whole sum into NaN, so it counts as zero, like a missing
// value.
Decimal orZero(const std::optional<Decimal>& number)
{
    return number && !number->isNaN() ? *number : Decimal();
}

Value number(const Decimal& value)
{
    return Value(value);
}

// QString keeps null and empty apart although they compare equal; this turns null into empty and
// leaves other text alone.
QString textOrEmpty(const QString& text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// The calendar days of instants in the local time zone, as toLocalTime().date() gives them. The
// zone's offset is looked up for the two ends of each UTC day once; a day that has the same
// offset at both ends has it throughout (zones change their offsets far less often than daily),
// and only instants of a day with a change are converted one by one.
class LocalDays {
public:
    // Expects a valid instant; calculateValuesWithTitle() checks each date before it gets here.
    QDate dayOf(const QDateTime& when)
    {
        constexpr qint64 dayMs = 86'400'000;
        const qint64 ms = when.toMSecsSinceEpoch();
        // Integer division truncates towards zero, so instants before the epoch are rounded down
        // by hand: ms = -1 gives -((1 + 86399999) / 86400000) = -1, the day before the epoch,
        // where a plain division would give day 0.
        const qint64 utcDay = ms >= 0 ? ms / dayMs : -((-ms + dayMs - 1) / dayMs);
        auto known = m_offsets.constFind(utcDay);
        if (known == m_offsets.cend()) {
            const int start = QDateTime::fromMSecsSinceEpoch(utcDay * dayMs, Qt::LocalTime).offsetFromUtc();
            const int end = QDateTime::fromMSecsSinceEpoch(utcDay * dayMs + dayMs - 1, Qt::LocalTime).offsetFromUtc();
            known = m_offsets.insert(utcDay, start == end ? std::optional<int>(start) : std::nullopt);
        }
        // An empty offset marks a day with a change. It is cached like the others, so the two
        // lookups above are not repeated, but the instant itself has to be converted.
        if (!*known)
            return when.toLocalTime().date();
        // Shifting the instant by the offset lets the same division yield the local day. 23:30 UTC
        // on day 0 with an offset of 3600 s is 84600000 + 3600000 = 88200000 ms, which falls on
        // day 1.
        const qint64 local = ms + qint64(**known) * 1000;
        const qint64 localDay = local >= 0 ? local / dayMs : -((-local + dayMs - 1) / dayMs);
        return QDate::fromJulianDay(epochJulianDay + localDay);
    }

private:
    static constexpr qint64 epochJulianDay = 2'440'588;  // 1970-01-01
    // UTC day number since the epoch → offset in seconds, or nullopt when the offset changes
    // within that day.
    QHash<qint64, std::optional<int>> m_offsets;
};

// Sums per currency in the order the currencies first come; a selection holds a few of them.
class CurrencySums {
public:
    // Adds a zero sum for a new code. The reference points into the vector, so it holds only until
    // another new code is added.
    Decimal& operator[](const QString& code)
    {
        // Tries the entry used last first, so a run of documents in one currency needs no search.
        // The size check covers the empty list, where m_last is 0.
        if (m_last < m_sums.size() && m_sums[m_last].first == code)
            return m_sums[m_last].second;
        for (std::size_t i = 0; i < m_sums.size(); ++i)
            if (m_sums[i].first == code) {
                m_last = i;
                return m_sums[i].second;
            }
        // Taken before the append, so it is the index of the new entry.
        m_last = m_sums.size();
        m_sums.emplace_back(code, Decimal());
        return m_sums.back().second;
    }
    const std::vector<std::pair<QString, Decimal>>& inOrder() const { return m_sums; }
    // Unlike operator[], an unknown code answers zero and adds no entry.
    Decimal value(const QString& code) const
    {
        for (const auto& [c, sum] : m_sums)
            if (c == code)
                return sum;
        return Decimal();
    }

private:
    std::vector<std::pair<QString, Decimal>> m_sums;
    std::size_t m_last = 0;
};

}  // namespace

// --- Documents -------------------------------------------------------------------------------

QBDashboardDocument QBDashboardDocument::from(const DocumentEntity* document, const QString& defaultCurrency,
                                              bool withTags, const TitleLookup& titleOf)
{
    if (!document)
        return QBDashboardDocument();
    Stored stored;
    stored.hasDocumentType = !document->primitiveValueForKey(QStringLiteral("documentType")).objectID().isNull();
    stored.credit = document->credit();
    stored.date = document->date();
    stored.paymentDate = document->paymentDate();
    stored.currencyCode = document->currencyCode();
    // Amounts are read only for documents without a document type, since fromStored() returns
    // before using them for the others.
    if (!stored.hasDocumentType) {
        stored.gross = document->gross();
        stored.tax = document->tax();
        // In the default currency the rate is 1 and the gross is the normalized amount, so neither
        // stored value is needed.
        if (stored.currencyCode != defaultCurrency) {
            stored.exchangeRate = document->exchangeRate();
            stored.amount = document->amount();
        }
    }
    // Category and sender are left unset in the stored values here; they are filled in below,
    // together with their titles.
    QBDashboardDocument d = fromStored(document->objectID(), std::move(stored), defaultCurrency);
    // With a lookup, the IDs come from the primitive values and the titles from the callback;
    // without one, both are read from the related entities. A relation that is not set leaves its
    // ID null, which groupList() relies on.
    if (titleOf) {
        d.category = document->primitiveValueForKey(QStringLiteral("category")).objectID();
        if (!d.category.isNull())
            d.categoryTitle = titleOf(d.category);
        d.sender = document->primitiveValueForKey(QStringLiteral("sender")).objectID();
        if (!d.sender.isNull())
            d.senderTitle = titleOf(d.sender);
    } else {
        if (const CategoryEntity* category = document->category()) {
            d.category = category->objectID();
            d.categoryTitle = category->title();
        }
        if (const SenderEntity* sender = document->sender()) {
            d.sender = sender->objectID();
            d.senderTitle = sender->title();
        }
    }
    if (withTags)
        d.tags = document->primitiveValueForKey(QStringLiteral("tags")).objectIDs();
    return d;
}

QBDashboardDocument QBDashboardDocument::fromStored(const ObjectID& id, Stored stored, const QString& defaultCurrency)
{
    QBDashboardDocument d;
    d.id = id;
    d.receipt = !stored.hasDocumentType;
    d.credit = stored.credit.value_or(false);
    d.date = std::move(stored.date);
    d.paymentDate = std::move(stored.paymentDate);
    d.currencyCode = std::move(stored.currencyCode);
    d.category = stored.category;
    d.sender = stored.sender;
    // Documents with a type keep their dates, currency and relations, but their amounts stay unset
    // and count as zero in sums.
    if (!d.receipt)
        return d;

    // The rules of the document's own normalised values, with the default currency handed in.
    const std::optional<Decimal>& gross = stored.gross;
    d.tax = stored.tax;
    // Gross 119 with tax 19 gives net 100; with no tax, or a zero one, the net is the gross. A
    // missing, NaN or zero gross leaves the net unset.
    if (presentNonZero(gross))
        d.net = presentNonZero(d.tax) ? *gross - *d.tax : *gross;
    d.inDefaultCurrency = d.currencyCode == defaultCurrency;
    if (d.inDefaultCurrency) {
        d.rate = Decimal(1);
        d.amountNormalized = gross;
        d.netNormalized = d.net;
        d.taxNormalized = d.tax;
        return d;
    }
    const std::optional<Decimal>& rate = stored.exchangeRate;
    // Without a usable rate the normalized amounts stay unset, so the document adds nothing to
    // converted sums. Its own tax is already stored and still shows up in taxes(), which never
    // converts.
    if (!rate || rate->isNaN())
        return d;
    d.rate = rate;
    d.amountNormalized = stored.amount;
    // Rounded to two places here, so later sums add rounded values: 33.33 at a rate of 0.915 is
    // 30.49695 and becomes 30.50.
    if (d.net)
        d.netNormalized = decimalNumberByRoundingToDecimalPlaces(*d.net * *rate, 2, Decimal::RoundingMode::Plain);
    // The tax is the remainder rather than a conversion of its own, so net and tax add up to the
    // amount exactly in spite of the rounding. Amount 36.30 with net 30.50 leaves 5.80; a
    // difference of zero leaves the tax unset.
    if (d.netNormalized && d.amountNormalized) {
        const Decimal difference = *d.amountNormalized - *d.netNormalized;
        if (!difference.isZero())
            d.taxNormalized = difference;
    }
    return d;
}

// --- Settings --------------------------------------------------------------------------------

QStringList QBDashboardSettings::localizedMonthNames()
{
    // Index 0 is blank so that month numbers 1 to 12 index the list directly. The blank also
    // labels the single bar of a chart without dates.
    return {QString(QLatin1String("")),
            localize(QStringLiteral("short-Jan")),
            localize(QStringLiteral("short-Feb")),
            localize(QStringLiteral("short-Mar")),
            localize(QStringLiteral("short-Apr")),
            localize(QStringLiteral("short-May")),
            localize(QStringLiteral("short-Jun")),
            localize(QStringLiteral("short-Jul")),
            localize(QStringLiteral("short-Aug")),
            localize(QStringLiteral("short-Sep")),
            localize(QStringLiteral("short-Oct")),
            localize(QStringLiteral("short-Nov")),
            localize(QStringLiteral("short-Dec"))};
}

QBDashboardSettings QBDashboardSettings::current(const QString& currency)
{
    QBDashboardSettings s;
    s.locale = QLocale().name();
    s.currency = currency;
    // Without a defaults store both flags keep the values they were initialized with.
    if (const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard()) {
        s.amountsNet = defaults->boolForKey(QStringLiteral("DashboardAmountsNet"));
        s.paymentDateSignificant = defaults->boolForKey(QStringLiteral("PaymentDateSignificant"));
    }
    s.monthNames = localizedMonthNames();
    // The keys are the same in every language and only the values are translated. The text for
    // "Net" is taken from the "Subtotal" string.
    s.strings = {
        {QStringLiteral("Info"), localize(QStringLiteral("Info"))},
        {QStringLiteral("Tax"), localize(QStringLiteral("Tax"))},
        {QStringLiteral("Contacts (Credit)"), localize(QStringLiteral("Contacts (Credit)"))},
        {QStringLiteral("Contacts (Debit)"), localize(QStringLiteral("Contacts (Debit)"))},
        {QStringLiteral("Categories (Credit)"), localize(QStringLiteral("Categories (Credit)"))},
        {QStringLiteral("Categories (Debit)"), localize(QStringLiteral("Categories (Debit)"))},
        {QStringLiteral("Total"), localize(QStringLiteral("Total"))},
        {QStringLiteral("Net"), localize(QStringLiteral("Subtotal"))},
        {QStringLiteral("Credit"), localize(QStringLiteral("Credit"))},
        {QStringLiteral("Debit"), localize(QStringLiteral("Debit"))},
        {QStringLiteral("Combined"), localize(QStringLiteral("Combined"))},
        {QStringLiteral("Unassigned"), localize(QStringLiteral("Unassigned"))},
        {QStringLiteral("Tags"), localize(QStringLiteral("Tags"))},
    };
    s.months = localize(QStringLiteral("Months"));
    s.years = localize(QStringLiteral("Years"));
    s.profit = localize(QStringLiteral("Profit:"));
    s.others = localize(QStringLiteral("Others"));
    s.unassigned = localize(QStringLiteral("Unassigned"));
    return s;
}

// --- The model -------------------------------------------------------------------------------

QBDashboardModel::QBDashboardModel(QBDashboardSettings settings) : m_settings(std::move(settings))
{
    // Guarantees indexes 0 to 12, which calculateValuesWithTitle() reads with at() and no check of
    // its own.
    while (m_settings.monthNames.size() < 13)
        m_settings.monthNames.append(QString(QLatin1String("")));
}

QString QBDashboardModel::amountText(const std::optional<Decimal>& amount)
{
    static const QBAmountTransformer transformer;
    const Value text = transformer.transformedValue(amount ? Value(*amount) : Value());
    return textOrEmpty(text.stringValue());
}

QString QBDashboardModel::dateText(const QDateTime& date)
{
    // The transformer keeps a formatter of its own: one per thread.
    thread_local const QBShortDateTransformer transformer;
    const Value text = transformer.transformedValue(date.isValid() ? Value(date) : Value());
    return textOrEmpty(text.stringValue());
}

// Used for date ranges. Falls back to the document date when payment dates count but this document
// has none.
QDateTime QBDashboardModel::significantDate(const QBDashboardDocument& document) const
{
    if (m_settings.paymentDateSignificant && document.paymentDate.isValid())
        return document.paymentDate;
    return document.date;
}

// Used for filing into bars, without the fallback of significantDate(). When payment dates count,
// a document without one gets no bar, although it still counts in the totals and the date range.
QDateTime QBDashboardModel::periodDate(const QBDashboardDocument& document) const
{
    return m_settings.paymentDateSignificant ? document.paymentDate : document.date;
}

// Adds debits as positive amounts too; a caller that needs a balance has to separate the two sides
// first.
Decimal QBDashboardModel::sum(const Refs& items) const
{
    Decimal sum;
    for (const QBDashboardDocument* d : items)
        sum += orZero(m_settings.amountsNet ? d->netNormalized : d->amountNormalized);
    return sum;
}

QString QBDashboardModel::taxes(const Refs& items, bool flipSign) const
{
    // Own tax amounts, summed per currency and never converted.
    CurrencySums balance;
    for (const QBDashboardDocument* d : items) {
        if (!d->receipt || !presentNonZero(d->tax))
            continue;
        // Credit tax counts positive and debit tax negative, so credit 19 and debit 7 in one
        // currency leave 12.
        balance[d->currencyCode] += d->credit ? *d->tax : -*d->tax;
    }
    const QString defaultCode = m_settings.currency;
    QString text;
    for (const auto& [code, sum] : balance.inOrder()) {
        if (code == defaultCode)
            continue;
        Decimal value = sum;
        // Currencies whose credit and debit tax cancel out get no line.
        if (value.isZero())
            continue;
        if (flipSign)
            value = -value;
        text += QStringLiteral("%1 %2<br>").arg(amountText(value), code);
    }
    Decimal own = balance.value(defaultCode);
    // The default currency goes in front of the others with its code. When it is the only one, the
    // text is the bare amount, with neither code nor line break.
    if (!own.isZero()) {
        if (flipSign)
            own = -own;
        if (!text.isEmpty())
            text.prepend(QStringLiteral("%1 %2<br>").arg(amountText(own), defaultCode));
        else
            text = amountText(own);
    }
    return textOrEmpty(text);
}

Value::Array QBDashboardModel::groupList(const Refs& items, bool byCategory,
                                         const Decimal& total) const
{
    // The groups in the order of their first document, each summed in one pass.
    struct Entry {
        QString title;
        Decimal value;
    };
    QList<Entry> entries;
    QHash<ObjectID, qsizetype> index;
    for (const QBDashboardDocument* d : items) {
        const ObjectID& id = byCategory ? d->category : d->sender;
        // Documents without a category or sender form no group; their share appears as the
        // unassigned entry at the end.
        if (id.isNull())
            continue;
        auto found = index.constFind(id);
        if (found == index.cend()) {
            // The size before the append is the position of the new entry. Positions stay right
            // while entries are only added at the end.
            found = index.insert(id, entries.size());
            entries.append({textOrEmpty(byCategory ? d->categoryTitle : d->senderTitle), Decimal()});
        }
        entries[*found].value += orZero(m_settings.amountsNet ? d->netNormalized : d->amountNormalized);
    }
    // Sorting moves the entries, so the positions in the index must not be used from here on.
    entries = qbSortBy(entries, [](const Entry& e) { return e.value; });
    Decimal groupSum;
    for (const Entry& e : std::as_const(entries))
        groupSum += e.value;

    auto entryValue = [](const QString& title, const Decimal& value, const QString& mode) {
        Value::Dictionary entry{{QStringLiteral("title"), title},
                                {QStringLiteral("sum"), amountText(value)},
                                {QStringLiteral("value"), number(value)}};
        // Plain entries have no "mode" key at all, rather than an empty one.
        if (!mode.isEmpty())
            entry.insert(QStringLiteral("mode"), mode);
        return Value(entry);
    };

    Value::Array list;
    const QList<Entry> rest = sliceFrom(entries, 9);
    // Folding starts at eleven groups. Ten are listed in full, because an "others" entry standing
    // for one group would save no space. With eleven, nine are listed, then "others" with the sum
    // of the last two, then these two again with mode "next", so adding up the whole list would
    // count them twice.
    if (rest.size() >= 2) {
        for (qsizetype i = 0; i < 9; ++i)
            list.append(entryValue(entries.at(i).title, entries.at(i).value, QString()));
        Decimal folded;
        for (const Entry& e : rest)
            folded += e.value;
        list.append(entryValue(m_settings.others, folded, QStringLiteral("others")));
        for (const Entry& e : rest)
            list.append(entryValue(e.title, e.value, QStringLiteral("next")));
    } else {
        for (const Entry& e : std::as_const(entries))
            list.append(entryValue(e.title, e.value, QString()));
    }
    // The total must cover the same documents under the same net or gross setting as the groups. A
    // total of 100 with groups adding up to 80 gives an unassigned entry of 20; a total equal to
    // or below the group sum gives none.
    if (total > groupSum)
        list.append(entryValue(m_settings.unassigned, total - groupSum, QStringLiteral("unassigned")));
    return list;
}

Value::Dictionary QBDashboardModel::prepare(const Refs& items, bool credit) const
{
    Refs documents;
    for (const QBDashboardDocument* d : items)
        if (d->credit == credit)
            documents.append(d);

    QDateTime minDate;
    QDateTime maxDate;
    Decimal gross;
    Decimal net;
    for (const QBDashboardDocument* d : std::as_const(documents)) {
        const QDateTime date = significantDate(*d);
        // Undated documents leave the range alone but still count in the sums. The first dated one
        // sets both ends.
        if (date.isValid()) {
            if (!minDate.isValid() || date < minDate)
                minDate = date;
            if (!maxDate.isValid() || date > maxDate)
                maxDate = date;
        }
        gross += orZero(d->amountNormalized);
        net += orZero(d->netNormalized);
    }
    // Follows the net or gross setting just as groupList() does, so the unassigned remainder there
    // comes out right. The gross and net sums above are both reported whatever the setting.
    const Decimal total = sum(documents);
    // Debit tax comes out negative (credit minus debit); turned, both summaries show it positive.
    return {
        {QStringLiteral("minDate"), dateText(minDate)},
        {QStringLiteral("maxDate"), dateText(maxDate)},
        {QStringLiteral("gross"), amountText(gross)},
        {QStringLiteral("net"), amountText(net)},
        {QStringLiteral("grossValue"), number(gross)},
        {QStringLiteral("netValue"), number(net)},
        {QStringLiteral("tax"), taxes(documents, !credit)},
        {QStringLiteral("count"), Value(static_cast<long long>(documents.size()))},
        {QStringLiteral("category"), groupList(documents, true, total)},
        {QStringLiteral("sender"), groupList(documents, false, total)},
    };
}

Value::Array QBDashboardModel::tagEntries(const Refs& items, const QList<QBDashboardTag>& tags) const
{
    // One pass over the documents: each adds its amount to every tag it carries.
    struct Sums {
        Decimal credit;
        Decimal debit;
    };
    QHash<ObjectID, Sums> sums;
    for (const QBDashboardDocument* d : items) {
        const Decimal amount = orZero(m_settings.amountsNet ? d->netNormalized : d->amountNormalized);
        // A document with two tags adds its full amount to both, so the tag sums may exceed the
        // total of the documents.
        for (const ObjectID& tag : d->tags) {
            Sums& s = sums[tag];
            (d->credit ? s.credit : s.debit) += amount;
        }
    }
    QCollator collator{QLocale(m_settings.locale)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<QBDashboardTag> ordered = tags;
    // Replaced before sorting, so untitled tags are placed by the "?" they are shown with. The
    // work is done on a copy and the caller's list keeps its titles.
    for (QBDashboardTag& tag : ordered)
        if (tag.title.isEmpty())
            tag.title = QStringLiteral("?");
    // Titles that compare equal, such as those differing only in case, keep the order they were
    // given in.
    std::stable_sort(ordered.begin(), ordered.end(), [&collator](const QBDashboardTag& a, const QBDashboardTag& b) {
        return collator.compare(a.title, b.title) < 0;
    });
    Value::Array entries;
    for (const QBDashboardTag& tag : std::as_const(ordered)) {
        // A tag that no document carries is listed with zero sums. An ID found on a document but
        // missing from the given tags is not listed.
        const Sums s = sums.value(tag.id);
        const Decimal balance = s.credit - s.debit;
        entries.append(Value::Dictionary{
            {QStringLiteral("title"), tag.title},
            {QStringLiteral("sum"), amountText(balance)},
            {QStringLiteral("value"), number(balance)},
            {QStringLiteral("creditSum"), amountText(s.credit)},
            {QStringLiteral("creditValue"), number(s.credit)},
            {QStringLiteral("debitSum"), amountText(s.debit)},
            {QStringLiteral("debitValue"), number(s.debit)},
        });
    }
    return entries;
}

Value::Dictionary QBDashboardModel::barItem(const Decimal& credit, const Decimal& debit) const
{
    // Both sides come in as positive sums: credit 500 and debit 700 give a revenue of -200.
    const Decimal revenue = credit - debit;
    return {
        {QStringLiteral("creditValue"), number(credit)},
        {QStringLiteral("debitValue"), number(debit)},
        {QStringLiteral("revenueValue"), number(revenue)},
        {QStringLiteral("creditSum"), amountText(credit)},
        {QStringLiteral("debitSum"), amountText(debit)},
        {QStringLiteral("revenueTitle"), QStringLiteral("%1 %2").arg(m_settings.profit, amountText(revenue))},
    };
}

Value::Dictionary QBDashboardModel::calculateValuesWithTitle(const QString& title,
                                                             const QList<QBDashboardDocument>& all,
                                                             const QList<QBDashboardTag>& tags) const
{
    Refs items;
    items.reserve(all.size());
    for (const QBDashboardDocument& d : all)
        if (d.receipt)
            items.append(&d);

    QDateTime minDate;
    QDateTime maxDate;
    Decimal gross;
    Decimal net;
    for (const QBDashboardDocument* d : std::as_const(items)) {
        const QDateTime date = significantDate(*d);
        if (date.isValid()) {
            if (!minDate.isValid() || date < minDate)
                minDate = date;
            if (!maxDate.isValid() || date > maxDate)
                maxDate = date;
        }
        // Signed: credits count positive, debits negative.
        const Decimal amount = orZero(d->amountNormalized);
        const Decimal netAmount = orZero(d->netNormalized);
        gross += d->credit ? amount : -amount;
        net += d->credit ? netAmount : -netAmount;
    }

    // Periods: months under 400 days, years from then on; every period from the first to the
    // last gets a bar, also an empty one. The documents are filed in one pass by period date.
    const qint64 span = minDate.isValid() && maxDate.isValid() ? daysSince(maxDate, minDate) : 0;
    // The clamp keeps the span within 32 bits; its lower end is one above the minimum, so that the
    // absolute value fits as well.
    const qint64 days = std::llabs(qint64(std::int32_t(std::clamp<qint64>(
        span, std::numeric_limits<std::int32_t>::min() + 1, std::numeric_limits<std::int32_t>::max()))));
    // 1 January 2023 to 4 February 2024 is 399 days and gives 14 month bars; one day more gives
    // two year bars.
    const bool byYear = days >= 400;
    Value::Array labels;
    QList<Decimal> credit;
    QList<Decimal> debit;
    if (!minDate.isValid()) {
        // Nothing dated: one empty month.
        labels.append(m_settings.monthNames.at(0));
        credit.append(Decimal());
        debit.append(Decimal());
    } else {
        LocalDays localDays;
        const QDate first = localDays.dayOf(minDate);
        const QDate last = localDays.dayOf(maxDate);
        // Distance in periods from the first one. From November 2023 to February 2024 it is 1 * 12
        // + (2 - 11) = 3, so the count below is 4.
        const auto indexOf = [&](const QDate& date) -> qint64 {
            if (byYear)
                return qint64(date.year()) - first.year();
            return (qint64(date.year()) - first.year()) * 12 + (date.month() - first.month());
        };
        const qint64 count = indexOf(last) + 1;
        for (qint64 i = 0; i < count; ++i) {
            if (byYear) {
                labels.append(Value(static_cast<long long>(first.year() + i)));
            } else {
                // Wraps around the year end: starting in November, i = 2 gives (10 + 2) % 12 + 1 =
                // 1, January.
                const int month = int((first.month() - 1 + i) % 12) + 1;
                labels.append(m_settings.monthNames.at(month));
            }
        }
        credit.resize(count);
        debit.resize(count);
        for (const QBDashboardDocument* d : std::as_const(items)) {
            const QDateTime when = periodDate(*d);
            if (!when.isValid())
                continue;
            const qint64 index = indexOf(localDays.dayOf(when));
            // A valid period date is the same date that significantDate() gave for the range, so
            // it belongs to one of the bars; the check keeps the list access in bounds regardless.
            if (index < 0 || index >= count)
                continue;
            const Decimal amount = orZero(m_settings.amountsNet ? d->netNormalized : d->amountNormalized);
            (d->credit ? credit : debit)[index] += amount;
        }
    }
    Value::Array bars;
    // Both branches above give the two lists the same length, one entry for each label.
    for (qsizetype i = 0; i < credit.size(); ++i)
        bars.append(barItem(credit.at(i), debit.at(i)));

    // The top-level gross, net and tax are balances, credit minus debit, whereas the "credit" and
    // "debit" summaries report their own side as positive amounts.
    return {
        {QStringLiteral("locale"), textOrEmpty(m_settings.locale)},
        {QStringLiteral("strings"), m_settings.strings},
        {QStringLiteral("barChart"),
         Value::Dictionary{{QStringLiteral("title"), byYear ? m_settings.years : m_settings.months},
                           {QStringLiteral("labels"), labels},
                           {QStringLiteral("items"), bars}}},
        {QStringLiteral("title"), textOrEmpty(title)},
        {QStringLiteral("currency"), textOrEmpty(m_settings.currency)},
        {QStringLiteral("minDate"), dateText(minDate)},
        {QStringLiteral("maxDate"), dateText(maxDate)},
        {QStringLiteral("gross"), amountText(gross)},
        {QStringLiteral("net"), amountText(net)},
        {QStringLiteral("tax"), taxes(items, false)},
        {QStringLiteral("count"), Value(static_cast<long long>(items.size()))},
        {QStringLiteral("credit"), prepare(items, true)},
        {QStringLiteral("debit"), prepare(items, false)},
        {QStringLiteral("tags"), tagEntries(items, tags)},
    };
}

// The pointers refer to the elements of the given list and are valid only while it exists and is
// not modified.
QBDashboardModel::Refs QBDashboardModel::refs(const QList<QBDashboardDocument>& items)
{
    Refs out;
    out.reserve(items.size());
    for (const QBDashboardDocument& d : items)
        out.append(&d);
    return out;
}

// Takes the items as they come: documents with a type are not dropped here as in
// calculateValuesWithTitle(), so they add to the count though not to the amounts.
Value::Dictionary QBDashboardModel::prepareItems(const QList<QBDashboardDocument>& items, bool credit) const
{
    return prepare(refs(items), credit);
}

Value::Array QBDashboardModel::calculateTags(const QList<QBDashboardDocument>& items,
                                             const QList<QBDashboardTag>& tags) const
{
    return tagEntries(refs(items), tags);
}

QString QBDashboardModel::calculateTaxesForItems(const QList<QBDashboardDocument>& items, bool flipSign) const
{
    return taxes(refs(items), flipSign);
}

// Net or gross according to the settings; items without a normalized amount add zero, and an empty
// list gives zero.
Decimal QBDashboardModel::sumNormalizedOfObj(const QList<QBDashboardDocument>& items) const
{
    return sum(refs(items));
}
