/*
 * Turns the text of a PDF's first pages into one gross amount, tax, currency and date. work() runs
 * three steps in a fixed order: parseElements() gathers the findings page by page, analyzeValues()
 * settles the amounts and currency, analyzeDateElements() picks the date. The steps share their
 * data through the members, so the analyses depend on the lists that parseElements() has filled.
 * Within a page, dates, bank details and web links claim their character ranges first, and amounts
 * overlapping a claimed range are dropped. result() then copies the members out.
 */
#include "import/analyze/QBReceiptParser.h"

#include "import/analyze/LookAlikes.h"
#include "import/analyze/QBDataDetector.h"
#include "import/analyze/QBFontManager.h"
#include "import/analyze/QBPDFFont.h"
#include "import/analyze/QBPDFPage.h"
#include "import/analyze/QBReceiptParserAmount.h"
#include "import/analyze/QBReceiptParserBank.h"
#include "import/analyze/QBReceiptParserCurrency.h"
#include "import/analyze/QBReceiptParserDate.h"
#include "import/analyze/QBReceiptParserTerm.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/VelAssert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isWebLink(const QString& lowerCased)
{
    return lowerCased.startsWith(QLatin1String("http:")) || lowerCased.startsWith(QLatin1String("https:"))
           || lowerCased.startsWith(QLatin1String("www."));
}

QString mid(const QString& text, const TextRange& range)
{
    return text.mid(range.location, range.length);
}

}  // namespace

// What the elements found on one page have in common. The text and the attributed text have the
// same offsets, so one range serves both.
struct QBReceiptParser::PageContext {
    std::int64_t index = 0;
    QString text;
    QBAttributedString attributed;
    QRectF pageBox;
    bool letter = false;
    bool landscape = false;
};

QBReceiptParser::QBReceiptParser() : QBReceiptParser(QBReceiptParserDefaults::current()) {}

QBReceiptParser::QBReceiptParser(const QBReceiptParserDefaults& defaults) : m_defaults(defaults) {}

bool QBReceiptParser::work()
{
    velAssert(m_doc != nullptr, "!!(_doc)");
    m_text = m_doc ? m_doc->text() : std::nullopt;
    m_ocr = m_doc ? m_doc->isOCR() : false;
    // Page texts are appended to the content and the two format flags are only ever switched on,
    // so a run has to start from cleared values.
    m_content.clear();
    m_factors.clear();
    m_letter = false;
    m_landscape = false;
    if (m_text) {
        parseElements();
        analyzeValues();
        analyzeDateElements();
    }
    return true;
}

void QBReceiptParser::consumeRange(const TextRange& range)
{
    m_consumedRanges.append(range);
}

bool QBReceiptParser::isConsumedRange(const TextRange& range) const
{
    // Ranges are half-open: 10 to 14 and 14 to 18 only touch (14 < 14 is false), while 10 to 15
    // and 14 to 18 share a character. An empty range overlaps nothing.
    return std::any_of(m_consumedRanges.begin(), m_consumedRanges.end(), [&](const TextRange& consumed) {
        return std::max(range.location, consumed.location) < std::min(range.end(), consumed.end());
    });
}

void QBReceiptParser::fill(QBFoundElement& element, const TextRange& range, const PageContext& page) const
{
    // The font at the first character stands for the whole range. Without a font attribute there
    // the element gets weight 0, size 0 and is not bold.
    const std::optional<QBPDFFont> font
        = QBPDFFont::fromValue(page.attributed.attribute(QBAttributedString::fontAttribute, range.location));
    element.setString(mid(page.text, range));
    element.setOcr(m_ocr);
    element.setLetter(page.letter);
    element.setLandscape(page.landscape);
    element.setPage(page.index);
    element.setBbox(m_doc->boundsForTextRange(range, page.index));
    element.setRange(range);
    element.setWeightOfFont(font ? QBFontManager::weightOfFont(*font) : 0);
    element.setBold(element.weightOfFont() > 7);
    element.setFontSize(font ? font->pointSize : 0);
    element.setPageBox(page.pageBox);
}

void QBReceiptParser::parseElements()
{
    QList<QBFoundDatePtr> dates;
    QStringList addresses;
    QList<QBFoundNumberPtr> numbers;
    QStringList links;
    Value::Array banks;
    m_currencyFindings = QList<QBFoundElementPtr>();
    m_termFindings = QList<QBFoundTermPtr>();
    m_taxTermFindings = QList<QBFoundTermPtr>();

    const std::int64_t pagesToRead = m_defaults.pagesToRead();
    // The page limit from the defaults bounds the work on long documents; findings on later pages
    // are not seen by the analyses.
    for (std::int64_t i = 0; i < std::min(pagesToRead, m_doc->pageCount()); ++i) {
        std::shared_ptr<SmartPDFPage> pdfPage = m_doc->pdfDoc()->page(i);
        const QBPDFPage page(pdfPage, i, *m_doc->pageText(i));
        std::optional<QBAttributedString> attributed = m_doc->attributedStringForPage(i);
        if (!attributed || attributed->isEmpty())
            continue;

        PageContext context;
        context.index = i;
        context.text = attributed->string();
        context.attributed = std::move(*attributed);
        // Pages are appended without a separator, unlike QBReceiptDocument::text(), which puts a
        // line feed between them.
        m_content += context.text;
        context.letter = page.isLetter();
        context.landscape = page.isLandscape();
        m_letter = m_letter || context.letter;
        m_landscape = m_landscape || context.landscape;
        context.pageBox = pdfPage ? pdfPage->bounds(PDFDisplayBox::mediaBox) : QRectF();
        // Claimed ranges are offsets into one page's text; kept for the next page, they would
        // suppress amounts that merely stand at the same offsets.
        m_consumedRanges.clear();
        velAssert(!m_defaultCurrency.isEmpty(), "!!(self.defaultCurrency)");
        const QString& text = context.text;

        // Currency and keyword findings claim no range, so an amount whose match overlaps one of
        // them is still collected.
        for (const QBReceiptParserCurrency::Finding& finding :
             QBReceiptParserCurrency().findInText(text, m_ocr, m_defaultCurrency)) {
            auto element = std::make_shared<QBFoundElement>();
            fill(*element, finding.range, context);
            element->setKey(finding.currencyCode);
            m_currencyFindings->append(element);
        }
        const auto addTerms = [&](const QList<QBReceiptParserTerm::Finding>& findings, QList<QBFoundTermPtr>& into) {
            for (const QBReceiptParserTerm::Finding& finding : findings) {
                auto element = std::make_shared<QBFoundTerm>();
                fill(*element, finding.range, context);
                element->setKey(finding.info.key);
                element->setTermInfo(finding.info.dictionary());
                into.append(element);
            }
        };
        addTerms(QBReceiptParserTerm().findInText(text, m_ocr), *m_termFindings);
        addTerms(QBReceiptParserTerm().findTaxTermsInText(text, m_ocr), *m_taxTermFindings);

        // Look-alike characters are unified in a copy only. The ranges found there are applied to
        // the page's own text and boxes, so the replacement must keep every character at its
        // position.
        QString forDates = text;
        if (m_ocr)
            for (const char* target : {"'", "-", "."})
                normalizeLike(forDates, QString::fromLatin1(target));
        for (const QBReceiptParserDate::Finding& finding :
             QBReceiptParserDate().findDatesInText(forDates, m_defaults.dateFormatMDY)) {
            auto element = std::make_shared<QBFoundDate>(finding.date);
            fill(*element, finding.range, context);
            // The date string comes from the unified copy, while fill() has stored the spelling of
            // the page text.
            element->setDateString(mid(forDates, finding.range));
            dates.append(element);
            consumeRange(finding.range);
        }

        for (const QBReceiptParserBank::Finding& finding : QBReceiptParserBank().findBankInfoInText(text)) {
            banks.append(Value(finding.dictionary()));
            consumeRange(finding.range);
        }

        // Link annotations carry no address the engine reports; links come from the text below.
        const bool noDatesYet = dates.isEmpty();
        const QString forDetector = text;
        for (const QBDataDetector::Match& match : QBDataDetector().matchesInString(forDetector)) {
            switch (match.type) {
            case QBDataDetector::Type::Date:
                // Detector dates are a fallback, taken only while neither an earlier page nor the
                // date finder on this page has given one. The flag is read before the loop, so the
                // first detector date does not shut out further ones on the same page.
                if (noDatesYet) {
                    auto element = std::make_shared<QBFoundDate>(match.date);
                    fill(*element, match.range, context);
                    element->setDateString(mid(forDetector, match.range));
                    dates.append(element);
                    consumeRange(match.range);
                }
                break;
            case QBDataDetector::Type::Link: {
                const QString link = mid(forDetector, match.range).toLower();
                // Other links are neither stored nor claimed, so digits inside them can still be
                // found as amounts.
                if (isWebLink(link)) {
                    links.append(link);
                    consumeRange(match.range);
                }
                break;
            }
            }
        }

        QString forAmounts = text;
        if (m_ocr)
            for (const char* target : {"'", "-"})
                normalizeLike(forAmounts, QString::fromLatin1(target));
        for (const QBReceiptParserAmount::Finding& finding : QBReceiptParserAmount().findAmountInText(forAmounts)) {
            // One shared character is enough to drop the number, which keeps parts of dates, bank
            // details and links out of the amounts. This is why the amount search comes last.
            if (isConsumedRange(finding.range))
                continue;
            auto element = std::make_shared<QBFoundNumber>(finding.amountInteger,
                                                           static_cast<std::uint64_t>(finding.decimalPlaces));
            fill(*element, finding.range, context);
            element->setNumberString(mid(forAmounts, finding.range));
            element->setFeatures(finding.features.dictionary());
            numbers.append(element);
        }
    }
    m_banks = banks;
    m_numbers = numbers;
    m_dates = dates;
    m_addresses = addresses;
    m_links = links;
}

bool QBReceiptParser::isAmountCandidate(const QBFoundNumber& number) const
{
    const bool places = number.decimalPlaces() == 2 || (m_defaults.recoPlainNumbers && number.decimalPlaces() == 0);
    if (!places || number.integerValue() < 0)
        return false;
    // The finder stores the rest of the line under this key. For "19.00 % VAT" it is " % VAT",
    // which starts with "%" once trimmed, so the rate is not taken for an amount. A number without
    // features passes this test.
    const QString after
        = number.features() ? number.features()->value(QStringLiteral("0-stringAfter")).stringValue() : QString();
    return !after.trimmed().startsWith(u'%');
}

// Looks for amounts that fit together as tax lines, sums the heaviest lines, and then lets the
// best-ranked amount confirm or replace that sum. Needs the currency findings of parseElements().
void QBReceiptParser::analyzeValues()
{
    QList<QBFoundNumberPtr> candidates;
    for (const QBFoundNumberPtr& number : m_numbers.value_or(QList<QBFoundNumberPtr>()))
        if (isAmountCandidate(*number))
            candidates.append(number);
    m_numbers = candidates;

    QList<Decimal> values;
    for (const QBFoundNumberPtr& number : candidates)
        values.append(number->decimalNumber());

    QList<TaxLine> lines;
    // Each amount is tried with each rate against all amounts. An amount printed twice would give
    // the same line twice and count double in the sums below, hence the check for duplicates.
    for (const Decimal& value : values) {
        for (const Decimal& rate : m_taxes) {
            TaxLine line;
            line.setValue(value);
            if (line.testAgainstValues(values, rate) && !lines.contains(line))
                lines.append(line);
        }
    }
    // Stays empty without lines; the loop below then has nothing to visit, so the empty value is
    // not dereferenced.
    std::optional<std::int64_t> topWeight;
    for (const TaxLine& line : lines)
        topWeight = std::max(topWeight.value_or(line.weight()), line.weight());
    QList<TaxLine> bestLines;
    for (const TaxLine& line : lines)
        if (line.weight() >= *topWeight)
            bestLines.append(line);

    // Several lines of equal top weight are added up, as on a receipt with two rates: gross 119.00
    // with tax 19.00 and gross 107.00 with tax 7.00 give gross 226.00 and tax 26.00. Without lines
    // both sums are zero.
    Decimal taxSum;
    Decimal grossSum;
    for (const TaxLine& line : bestLines) {
        taxSum += line.amount().value_or(Decimal());
        grossSum += line.gross().value_or(Decimal());
    }
    m_tax = taxSum;
    m_gross = grossSum;

    // Has to follow the filtering of m_numbers, which it reads, and precede the currency choice,
    // because it gives each ranked amount its nearest currency.
    const QBFoundNumberPtr best = analyzeAmountElements();

    m_currency = m_defaultCurrency.isEmpty() ? std::nullopt : std::optional<QString>(m_defaultCurrency);
    if (m_defaults.recoCurrency) {
        // A single print of the default currency on the pages read is enough to keep it, even when
        // the best amount stands next to another one.
        const bool defaultPrinted = std::any_of(m_currencyFindings->begin(), m_currencyFindings->end(),
                                                [&](const QBFoundElementPtr& f) { return f->key() == m_defaultCurrency; });
        if (!defaultPrinted && best && !best->currencyCode().isEmpty())
            m_currency = best->currencyCode();
    }

    if (best) {
        const Decimal bestAmount = best->decimalNumber();
        // The summed gross is kept only if it is itself a printed amount and either equals the
        // best amount or rests on lines heavier than 1. In the example above, 226.00 must be among
        // the values.
        const bool stands = (bestAmount == *m_gross || topWeight.value_or(0) > 1) && !lines.isEmpty()
                            && !m_gross->isZero() && values.contains(*m_gross);
        if (!stands) {
            // A sum above the best amount discards its tax as well. With a sum of 226.00 and a
            // best amount of 119.00, the tax 26.00 is dropped, and the line with gross 119.00 then
            // supplies 19.00. A sum that is not larger leaves the tax in place unless such a line
            // is found.
            if (static_cast<float>(m_gross->toDouble()) > static_cast<float>(bestAmount.toDouble()))
                m_tax.reset();
            m_gross = bestAmount;
            for (const TaxLine& line : lines) {
                if (line.gross() && *line.gross() == bestAmount) {
                    m_tax = line.amount();
                    // Narrowed to the matching line so that the tax per rate below adds up to the
                    // same tax.
                    bestLines = {line};
                    break;
                }
            }
        }
    }

    QList<QBReceiptParserResult::TaxValue> taxValues;
    // Follows the order of the given rates and leaves out rates whose tax sums to zero. With the
    // two lines above, 19 gets 19.00 and 7 gets 7.00.
    for (const Decimal& rate : m_taxes) {
        Decimal sum;
        for (const TaxLine& line : bestLines)
            if (line.percentage() && *line.percentage() == rate)
                sum += line.amount().value_or(Decimal());
        if (!sum.isZero())
            taxValues.append({rate, sum});
    }
    m_taxValues = taxValues;
}

// Scores each candidate by font, position and page and answers the top one. On the way it stores
// the nearest currency and keyword, the score and the features in the shared number objects, so
// m_numbers shows them too.
QBFoundNumberPtr QBReceiptParser::analyzeAmountElements()
{
    const QList<QBFoundNumberPtr> all = m_numbers.value_or(QList<QBFoundNumberPtr>());
    std::int64_t lastPage = 0;
    double rightmost = 0;
    for (const QBFoundNumberPtr& number : all) {
        lastPage = std::max(lastPage, number->page());
        rightmost = std::max(rightmost, number->bbox().right());
        // The scoring below writes into the features without checking for them.
        if (!number->features())
            number->setFeatures(Value::Dictionary());
    }

    QList<QBFoundNumberPtr> ranked;
    // Amounts of zero cannot win. The candidate test is repeated because this method can also be
    // called without analyzeValues().
    for (const QBFoundNumberPtr& number : all)
        if (isAmountCandidate(*number) && number->integerValue() >= 1)
            ranked.append(number);

    for (const QBFoundNumberPtr& number : ranked) {
        double smallest = std::numeric_limits<double>::infinity();
        for (const QBFoundElementPtr& currency : *m_currencyFindings) {
            if (currency->page() != number->page())
                continue;
            const double m = currency->normalizedDistanceToRect(number->bbox());
            // The strict comparison keeps the first finding when two are equally near. Without a
            // currency on the page the number's code is left as it was.
            if (m < smallest) {
                smallest = m;
                number->setCurrencyCode(currency->key());
            }
        }

        smallest = std::numeric_limits<double>::infinity();
        QBFoundTermPtr taken;
        for (const QBFoundTermPtr& term : *m_termFindings) {
            if (term->page() != number->page())
                continue;
            // The added 0.1 keeps the distance above zero even for a keyword touching the amount,
            // so the factor below still depends on the keyword's weight.
            const double m = term->normalizedDistanceToRect(number->bbox()) + 0.1;
            if (!(m > 0 && m <= smallest))
                continue;
            // At equal distance the longer key wins; with equal lengths the later finding replaces
            // the earlier one.
            if (m == smallest && taken && taken->key().size() > term->key().size())
                continue;
            const double weight = term->termInfo().value(QStringLiteral("weight")).realValue();
            // A near or heavy keyword gives a small factor: distance 0.3 plus 0.1, divided by
            // weight 2, is 0.2. A weight of zero or less would make the division meaningless and
            // gives 0.
            number->setGrossFactor(weight > 0 ? m / weight : 0);
            number->features()->insert(QStringLiteral("1-term"), term->string());
            smallest = m;
            taken = term;
        }

        double total = 0;
        // Font size and boldness count only for numbers that do not come from text recognition.
        if (!number->isOcr()) {
            total += number->validateFeature(QStringLiteral("fontSize"), number->fontSize(), 1.0);
            total += number->validateFeature(QStringLiteral("fontBold"), number->bold() ? 1 : 0, 1.1);
        }
        // Without a positive right edge among the candidates there is nothing to compare
        // against; every candidate then counts as standing furthest left.
        const double rightness = rightmost > 0 ? std::ceil(3 * number->bbox().right() / rightmost) / 3 : 0;
        // The right edge is rounded up to thirds of the furthest one, so small differences within
        // a column do not matter. With the furthest edge at 600, an edge at 390 gives 1.95,
        // rounded up to 2, thus 2/3; one at 410 gives 1.
        total += number->validateFeature(QStringLiteral("rightness"), rightness, 0.1);
        if (m_defaults.recoPlainNumbers)
            total += number->validateFeature(QStringLiteral("decimalPlacesEqTwo"), number->decimalPlaces() == 2 ? 1 : 0,
                                             1.0);
        // A small bonus for earlier pages: with the last candidate on page index 2, an amount on
        // page 0 gains 0.05 and one on page 2 nothing.
        total += static_cast<double>(lastPage - number->page()) * 0.025;
        number->setSortWeight(total);
        Value::Dictionary& features = *number->features();
        features.insert(QStringLiteral("0-sortWeight"), total);
        features.insert(QStringLiteral("0-decimalPlaces"), Value(static_cast<long long>(number->decimalPlaces())));
        features.insert(QStringLiteral("0-number"), number->decimalNumber());
        features.insert(QStringLiteral("0-currencyCode"), number->currencyCode());
    }

    // Equal scores are decided by the larger amount; the stable sort leaves full ties in the order
    // found.
    std::stable_sort(ranked.begin(), ranked.end(), [](const QBFoundNumberPtr& a, const QBFoundNumberPtr& b) {
        if (a->sortWeight() != b->sortWeight())
            return a->sortWeight() > b->sortWeight();
        return a->integerValue() > b->integerValue();
    });
    return ranked.isEmpty() ? nullptr : ranked.first();
}

void QBReceiptParser::analyzeDateElements()
{
    QList<QBFoundDatePtr> dates = m_dates.value_or(QList<QBFoundDatePtr>());
    std::stable_sort(dates.begin(), dates.end(),
                     [](const QBFoundDatePtr& a, const QBFoundDatePtr& b) { return a->sortWeight() > b->sortWeight(); });
    // The whole sorted list is kept for the result, including dates the loop below passes over.
    m_dates = dates;
    m_date.reset();
    const QDateTime now = m_now.value_or(QDateTime::currentDateTime());
    for (const QBFoundDatePtr& element : dates) {
        // Counts days from now, negative for the past. Today is accepted, 1 is skipped as future,
        // -7299 is still accepted and -7300 is not. A rejected date only moves the search on; if
        // none fits, the date stays empty.
        const qint64 d = daysSince(element->date(), now);
        if (d >= 1)
            continue;
        if (d >= -7299) {
            m_date = element->date();
            return;
        }
    }
}

QBReceiptParserResult QBReceiptParser::result() const
{
    QBReceiptParserResult result;
    result.ocr = m_ocr;
    result.letter = m_letter;
    result.landscape = m_landscape;
    result.date = m_date;
    result.dates = m_dates;
    result.terms = m_termFindings;
    result.taxTerms = m_taxTermFindings;
    result.net = m_net;
    result.gross = m_gross;
    result.numbers = m_numbers;
    result.currency = m_currency;
    result.currencies = m_currencyFindings;
    result.taxValues = m_taxValues;
    result.tax = m_tax;
    result.links = m_links;
    result.addresses = m_addresses;
    result.banks = m_banks;
    // The text of the pages read goes first. The whole document's text steps in when those pages
    // had none, for example when the text begins after the page limit.
    if (!m_content.isEmpty())
        result.text = m_content;
    else if (m_text)
        result.text = m_text;
    result.factors = m_factors;
    return result;
}
