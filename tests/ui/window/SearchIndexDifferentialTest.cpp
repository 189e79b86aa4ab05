// The document list filtered through the store's search index finds exactly the documents that
// evaluating the search in memory finds, over thousands of random search texts, on a library with
// empty fields, diacritics, a renamed contact and unsaved edits.
#include "WindowFixture.h"

#include "platform/store/IndexedFilter.h"
#include "platform/store/ObservableSortedList.h"
#include "ui/window/QBDataSearchPredicate.h"

#include <QRandomGenerator>

#include <span>
#include <string>


using namespace windowtest;

namespace {

// Documents and searches both draw from this list, so random searches hit often. It mixes
// spellings that differ by case, umlaut, ß, dotted and dotless i, ligature, and a composed against
// a decomposed é. It also has words of one and two characters, which are shorter than a trigram,
// and characters such as quote and percent.
const QStringList vocabulary = {
    "Müller", "MUELLER", "Straße", "strasse", "café", "Cafe\u0301", "Ærø", "İstanbul", "istanbul", "ıi",
    "Hotel", "hotel-adler", "Taxi", "Rechnung", "invoice2023", "49,90", "1.234,56", "EUR", "usd", "ab",
    "a", "x\"y", "100%", "Ölmühle", "naïve", "ﬁle", "Ⅻ", "😀", "tel", "ab ab",
};

// Each call advances the caller's generator, so adding or removing a draw changes every text that
// follows.
QString randomWord(QRandomGenerator& random)
{
    QString word = vocabulary[random.bounded(int(vocabulary.size()))];
    // Often a piece of a word, so short and partial texts are searched too.
    if (random.bounded(2) && word.size() > 1) {
        // The start lies in 0..size-1 and the length in 1..size-start, so a piece is never empty
        // and never runs past the end. For "Hotel" with start 3 the piece is "e" or "el".
        // Positions count UTF-16 units, so a cut can separate "Cafe" from its combining accent or
        // leave half of the emoji.
        const int start = random.bounded(int(word.size()));
        word = word.mid(start, 1 + random.bounded(int(word.size()) - start));
    }
    return word;
}

// Joins one to three tokens with spaces, each a random prefix followed by a word or a piece of
// one.
QString randomSearch(QRandomGenerator& random)
{
    static const QStringList prefixes = {"", "", "", "-", "#", "@", "$", "cat:", "p:", "tag:", ">", "+", "\""};
    QStringList tokens;
    const int count = 1 + random.bounded(3);
    for (int i = 0; i < count; ++i) {
        QString token = prefixes[random.bounded(int(prefixes.size()))] + randomWord(random);
        // About half of the quoted tokens get a second word and a closing quote; the others stay
        // open, so unbalanced quotes reach the search parser too. A piece such as "y cut from x"y
        // with its leading quote also takes this branch.
        if (token.startsWith(QLatin1Char('"')) && random.bounded(2))
            token += QStringLiteral(" ") + randomWord(random) + QStringLiteral("\"");
        tokens.append(token);
    }
    return tokens.join(QLatin1Char(' '));
}

// The titles of the saved documents the store's index finds for one attribute and folded text.
QStringList indexedTitles(ManagedObjectContext& moc, const QString& attribute, const QString& folded)
{
    // The index answers with one set of primary keys for each pair asked; one pair is asked here,
    // hence first(). The text must already be folded by the caller, for example "muller" for
    // "Müller".
    const EntityDescription* entity = moc.persistentStoreCoordinator()->model().entityNamed(DocumentEntity::entityName());
    auto answer = moc.firstPersistentStore()->searchIndexMatches(entity, {{attribute, folded}});
    EXPECT_TRUE(answer.ok());
    QStringList found;
    // The keys come from the store but the titles from the context, so a row changed behind the
    // context's back is still listed under the title the context holds.
    const QList<ManagedObject*> all = moc.qzFetch(DocumentEntity::entityName()).value();
    for (ManagedObject* o : all)
        if (answer.ok() && answer.value().first().contains(o->objectID().primaryKey()))
            found.append(static_cast<DocumentEntity*>(o)->title());
    // The fetch asks for no order, so sorting makes the result comparable. Expected lists must be
    // written in QString order, where capitals come before small letters.
    found.sort();
    return found;
}

// A folded text asked of the index in some attributes (separated by spaces), and the titles it
// finds.
struct IndexCase {
    const char* attributes;
    const char* text;
    // Titles in sorted order, as indexedTitles returns them.
    QStringList expected;
};

void expectIndexAnswers(ManagedObjectContext& moc, std::span<const IndexCase> cases, const std::string& step)
{
    for (const IndexCase& c : cases) {
        // Names the step and the case in a failure message. Since the check below is an EXPECT,
        // one wrong case does not hide the ones after it.
        SCOPED_TRACE(step + c.attributes + " / " + c.text);
        EXPECT_EQ(indexedTitles(moc, QString::fromUtf8(c.attributes), QString::fromUtf8(c.text)), c.expected);
    }
}

}  // namespace

// The same filter is computed twice each round: by the list, which may use the index, and by
// evaluating the predicate on every loaded object. The data is saved first and then edited without
// saving, so the store's rows alone would give wrong answers.
TEST_F(WindowTest, TheIndexAndTheInMemorySearchFindTheSameDocuments)
{
    // The fixed seed repeats the same documents and searches in each run, so a failing round can
    // be reproduced.
    QRandomGenerator random(20261227);
    QList<SenderEntity*> senders;
    for (const char* t : {"Müller GmbH", "Café Central", "Taxi Ærø", "Deutsche Bahn"})
        senders.append(sender(QString::fromUtf8(t)));
    QList<CategoryEntity*> categories{category(QStringLiteral("Reisen")), category(QStringLiteral("Büro"))};
    QList<TagEntity*> tags{tag(QStringLiteral("privat")), tag(QStringLiteral("straße")), tag(QStringLiteral("Ⅻ"))};
    QList<DocumentEntity*> docs;
    // Different divisors spread set and unset fields over the documents in many combinations.
    // Document 35, for example, has no content (35 % 5 == 0) and a null title (35 % 7 == 0), but
    // has USD, a gross amount, a sender and the second category.
    for (int i = 0; i < 80; ++i) {
        auto* d = document(QStringLiteral("doc %1").arg(i));
        const auto text = [&](int words) {
            QStringList list;
            for (int w = 0; w < words; ++w)
                list.append(vocabulary[random.bounded(int(vocabulary.size()))]);
            return list.join(QLatin1Char(' '));
        };
        // Empty fields stay null on some documents.
        if (i % 5)
            d->setContent(text(3 + random.bounded(12)));
        if (i % 3 == 0)
            d->setNotes(text(2));
        d->setTitle(i % 7 ? text(1) : QString());
        if (i % 4 == 1)
            d->setName(text(1));
        // Even documents have no currency. Of the odd ones, 1, 5, 9 and so on get EUR and 3, 7, 11
        // and so on get USD.
        if (i % 2)
            d->setCurrencyCode(i % 4 == 1 ? QStringLiteral("EUR") : QStringLiteral("USD"));
        if (i % 3)
            d->setGross(Decimal(random.bounded(300)));
        if (i % 4)
            d->setSender(senders[random.bounded(int(senders.size()))]);
        if (i % 3 == 2)
            d->setCategory(categories[i % 2]);
        if (i % 5 == 1)
            d->setTags({tags[i % 3]});
        d->setCredit(i % 6 == 0);
        docs.append(d);
    }
    // Must come before the edits below: it gives the store the old values from which the context
    // then differs.
    save();
    // Unsaved: a renamed contact, edited and new documents.
    senders[0]->setTitle(QStringLiteral("Hotel Adler"));
    docs[3]->setContent(QStringLiteral("neu: Rechnung Ölmühle"));
    // The saved row still holds the old content, so an answer taken from the index alone would
    // find this document by words it no longer has.
    docs[4]->setContent(QString());
    docs[5]->setTitle(QStringLiteral("Straße"));
    // Unsaved amounts: the store's saved rows answer differently for these.
    docs[6]->setGross(Decimal::fromString(u"49.90"));
    // Document 7 was saved with a gross amount (7 % 3 is 1), while document 6 above was saved
    // without one, so both directions of the change are covered.
    docs[7]->setGross(std::nullopt);
    docs[8]->setAmount(Decimal(100));
    // It has no row until round 3000, so until then the index cannot know it and it has to be
    // found in memory.
    auto* fresh = document(QStringLiteral("fresh"));
    fresh->setContent(QStringLiteral("café naïve"));

    // One list lives through all rounds, so each filter replaces the previous one and the list
    // must also follow the saves and the deletion at round 3000.
    ObservableSortedList list(moc, DocumentEntity::entityName(), {}, {SortDescriptor(QStringLiteral("title"))});
    list.forceLoad();
    int served = 0;
    for (int round = 0; round < 3500; ++round) {
        // Later rounds run on saved edits and a deletion, which the index follows through its triggers.
        if (round == 3000) {
            // The first save turns the edits made before the loop into rows. The deletion and the
            // edits after it then go to the store in a second save.
            save();
            ASSERT_TRUE(moc->deleteObject(docs[10]).ok());
            docs[11]->setContent(QStringLiteral("später Straße café"));
            docs[12]->setNotes(QStringLiteral("Müller"));
            docs[13]->setGross(Decimal::fromString(u"1234.56"));
            // The same number as 49.90, written with more trailing zeros.
            docs[14]->setAmount(Decimal::fromString(u"49.9000"));
            save();
        }
        const QString search = randomSearch(random);
        SCOPED_TRACE(search.toStdString());
        const PredicatePtr predicate = QBDataSearchPredicate().predicateFromSearchString(search);
        // Some texts yield no predicate and leave nothing to compare. Such rounds still count
        // towards the 3500, but not towards the served ones.
        if (!predicate)
            continue;
        // Only counts; searches the index cannot serve are compared as well.
        if (IndexedFilter::servedPredicate(predicate, list.content().first()->entity(), *moc))
            ++served;
        ASSERT_TRUE(list.setFilterPredicate(predicate).ok());
        // Sets of pointers suffice, because both sides are built from the objects of the same list
        // and the order is not under test.
        QSet<const ManagedObject*> listed(list.arrangedObjects().cbegin(), list.arrangedObjects().cend());
        QSet<const ManagedObject*> expected;
        // content() is the unfiltered list, so the expectation does not depend on the filter just
        // set.
        for (ManagedObject* o : list.content()) {
            const auto r = predicate->evaluate(o);
            ASSERT_TRUE(r.ok());
            if (r.value())
                expected.insert(o);
        }
        ASSERT_EQ(listed, expected) << predicate->description().toStdString();
    }
    // Guards against an empty success: if the index served few searches, the rounds would mostly
    // compare evaluation in memory with itself.
    EXPECT_GT(served, 2500);
}

// Removes the index and its triggers from a filled store, then expects the reopened store to
// answer for rows that were saved before.
TEST_F(WindowTest, AStoreWithoutTheIndexGetsItFilledWhenItOpens)
{
    // Each text becomes both title and content, so the results name the text that matched. The
    // null entry gives a document titled "untitled" whose content stays null.
    const char* texts[] = {"Müller Straße", "say \"hi\" to ab", "OFFICE supplies", nullptr};
    for (const char* text : texts) {
        auto* d = document(QString::fromUtf8(text ? text : "untitled"));
        if (text)
            d->setContent(QString::fromUtf8(text));
    }
    save();
    reopenAfter({"DROP TRIGGER _search_DocumentEntity_insert", "DROP TRIGGER _search_DocumentEntity_update",
                 "DROP TRIGGER _search_DocumentEntity_delete", "DROP TABLE _search_DocumentEntity"});
    // Looked up after the reopening, so that the entity belongs to the model now in use.
    const EntityDescription* entity =
        moc->persistentStoreCoordinator()->model().entityNamed(DocumentEntity::entityName());
    const auto titles = [&](const QString& attribute, const QString& folded) { return indexedTitles(*moc, attribute, folded); };
    // Folding turns ü into u and ß into ss, so the stored "Müller Straße" matches "muller
    // strasse".
    EXPECT_EQ(titles("content", "muller strasse"), QStringList{"Müller Straße"});
    EXPECT_EQ(titles("title", "office"), QStringList{"OFFICE supplies"});
    // Quotes are part of the text sought, not query syntax.
    EXPECT_EQ(titles("content", "\"hi\""), QStringList{"say \"hi\" to ab"});
    EXPECT_EQ(titles("content", "ab"), QStringList{"say \"hi\" to ab"});
    // One character, found at the start of a word, inside one and at its end.
    EXPECT_EQ(titles("content", "s"), (QStringList{"Müller Straße", "OFFICE supplies", "say \"hi\" to ab"}));
    EXPECT_EQ(titles("content", ""), QStringList{});
    // A text that reads like a query expression must still be answered without an error, and here
    // it finds nothing.
    EXPECT_EQ(titles("content", "* OR x"), QStringList{});
    // An attribute the index does not cover gives an error, not an empty set, so a caller can tell
    // "cannot answer" from "no match".
    EXPECT_FALSE(moc->firstPersistentStore()->searchIndexMatches(entity, {{"gross", "1"}}).ok());
    // Saves after the reopening reach the index through its triggers again.
    document(QStringLiteral("late"))->setNotes(QStringLiteral("Café"));
    save();
    EXPECT_EQ(titles("notes", "cafe"), QStringList{"late"});
}

// Changes rows beside the open store and asks again without saving or reopening, so the question
// itself has to bring the index up to date.
TEST_F(WindowTest, RowsWrittenByAnotherConnectionAreIndexedBeforeTheNextAnswer)
{
    document(QStringLiteral("kept"))->setContent(QStringLiteral("Rechnung Hotel Adler"));
    document(QStringLiteral("changed"))->setContent(QStringLiteral("Rechnung Hotel Adler"));
    document(QStringLiteral("removed"))->setContent(QStringLiteral("Rechnung Hotel Adler"));
    save();
    const EntityDescription* entity =
        moc->persistentStoreCoordinator()->model().entityNamed(DocumentEntity::entityName());
    PersistentStore* store = moc->firstPersistentStore();
    // Compares primary keys instead of titles, so the answers do not pass through objects the
    // context loaded before the foreign writes.
    const auto keysOf = [&](const QString& folded) {
        auto answer = store->searchIndexMatches(entity, {{QStringLiteral("content"), folded}});
        EXPECT_TRUE(answer.ok());
        return answer.ok() ? answer.value().first() : QSet<std::int64_t>();
    };
    // Collected before the foreign writes, while the row of "removed" still exists.
    QHash<QString, std::int64_t> keys;
    const QList<ManagedObject*> all = moc->qzFetch(DocumentEntity::entityName()).value();
    for (ManagedObject* o : all)
        keys.insert(static_cast<DocumentEntity*>(o)->title(), o->objectID().primaryKey());
    // The starting point: all three rows are indexed, so the smaller result below comes from the
    // foreign writes.
    EXPECT_EQ(keysOf(QStringLiteral("hotel adler")).size(), 3);

    // What a migration or a repair tool does: plain SQL on the file, beside the open store.
    runOnOwnConnection({QStringLiteral("UPDATE BaseEntity SET content = 'Tankstelle Süd' WHERE _pk = %1")
                            .arg(keys.value(QStringLiteral("changed")))
                            .toUtf8(),
                        QStringLiteral("DELETE FROM BaseEntity WHERE _pk = %1").arg(keys.value(QStringLiteral("removed"))).toUtf8()});

    EXPECT_EQ(keysOf(QStringLiteral("hotel adler")), QSet<std::int64_t>{keys.value(QStringLiteral("kept"))});
    EXPECT_EQ(keysOf(QStringLiteral("tankstelle sud")), QSet<std::int64_t>{keys.value(QStringLiteral("changed"))});
    // Single characters follow the foreign write too: "Tankstelle" has a k, "Rechnung Hotel Adler"
    // has none.
    EXPECT_EQ(keysOf(QStringLiteral("k")), QSet<std::int64_t>{keys.value(QStringLiteral("changed"))});
}

// Two characters can be found as the beginning of a trigram, except at the end of a field: "Zimmer
// aqx" ends with the trigram "aqx", and none begins with "qx". That is why the ends of texts are
// kept separately.
TEST_F(WindowTest, TextsOfTwoCharactersAreFoundWhereverTheyStand)
{
    // Beginning, middle, end, the whole field, across a line break, folded, and a field whose two
    // characters begin so many trigrams that the index scans instead.
    QString many = QStringLiteral("ab");
    // Each turn adds a different character after "ab", which gives 260 distinct trigrams beginning
    // with "ab".
    for (int i = 0; i < 260; ++i)
        many += QStringLiteral(" ab") + QChar(0x4e00 + i);
    // Pairs of title and content; the title says where "qx" stands. "apart" and "single" must
    // never be found by it.
    documentsWithContent({
        {"whole", "qx"},        {"end", "Zimmer aqx"},   {"start", "qxa Zimmer"}, {"middle", "aqxa"},
        {"apart", "q x"},       {"upper", "QX!"},        {"line", "ab\nqx"},      {"umlaut", "Müller"},
        {"single", "q"},        {"many", many},          {"empty", QString()},
    });
    // Holds the text in its notes alone, so it shows whether a search keeps to the attributes
    // asked for.
    document(QStringLiteral("notes"))->setNotes(QStringLiteral("xqx"));
    save();

    const auto titles = [&](const QString& attribute, const QString& folded) { return indexedTitles(*moc, attribute, folded); };
    // When several attributes are named, a document counts if one of them holds the text: the
    // second case finds what the first does, plus "notes".
    const IndexCase cases[] = {
        {"content", "qx", {"end", "line", "middle", "start", "upper", "whole"}},
        {"content notes title name currencyCode", "qx", {"end", "line", "middle", "notes", "start", "upper", "whole"}},
        {"notes", "qx", {"notes"}},
        {"content", "xa", {"middle", "start"}},
        {"content", "mu", {"umlaut"}},
        {"content", "er", {"end", "start", "umlaut"}},
        {"content", "x!", {"upper"}},
        {"content", "b\n", {"line"}},
        {"content", "ab", {"line", "many"}},
        {"content", "b\u4e05", {"many"}},
        {"content", "zz", {}},
        {"title", "le", {"middle", "single", "whole"}},
    };
    // Runs the same table before and after the reopening, so rebuilt data must answer exactly as
    // data written by saves did.
    const auto check = [&] { expectIndexAnswers(*moc, cases, std::string()); };
    check();

    // A store made before the ends of its texts were kept gets them when it opens, and writes of
    // another connection reach them as they reach the index.
    reopenAfter({"DROP TABLE _search_DocumentEntity_ends"});
    check();
    runOnOwnConnection({"UPDATE BaseEntity SET content = 'Zimmer' WHERE content = 'Zimmer aqx'",
                        "UPDATE BaseEntity SET title = 'ZZ top' WHERE title = 'empty'"});
    // "end" drops out, because its content no longer ends in "qx".
    EXPECT_EQ(titles(QStringLiteral("content"), QStringLiteral("qx")),
              (QStringList{"line", "middle", "start", "upper", "whole"}));
    // The document once titled "empty" (the context still shows it so).
    EXPECT_EQ(titles(QStringLiteral("title"), QStringLiteral("zz")), QStringList{"empty"});
    // "op" is the end of the new title "ZZ top" and "ty" the end of the old one, so the kept end
    // must be replaced, not just added to.
    EXPECT_EQ(titles(QStringLiteral("title"), QStringLiteral("op")), QStringList{"empty"});
    EXPECT_EQ(titles(QStringLiteral("title"), QStringLiteral("ty")), QStringList{});
}

TEST_F(WindowTest, TextsOfWordsAreFoundWithinWordsAndAcrossTheirSeparators)
{
    // Words inside longer ones, phrases whose ends fall inside words, other separators between the
    // same words, lines, a word longer than the index keeps whole, and the columns apart.
    documentsWithContent({
        {"start", "Rechnung Nr. 12/2024"}, {"inside", "Sammelrechnungen"}, {"phrase", "Vielen Dank für alles"},
        {"two spaces", "vielen  dank"},   {"comma", "vielen, dank"},       {"around", "xvielen dankbar"},
        {"lines", "erste\nvielen dank\nzweite"}, {"long", QString(1500, QLatin1Char('a')) + "rechnung dank"},
        {"empty", QString()},
    });
    document(QStringLiteral("Hotel-Adler GmbH"));
    save();

    const auto titles = [&](const QString& attribute, const QString& folded) { return indexedTitles(*moc, attribute, folded); };
    const QString all = QStringLiteral("content notes title name currencyCode");
    // Separators must match exactly, while the ends of a phrase may fall inside words: "ielen dan"
    // is found in "xvielen dankbar", but "vielen dank" does not find "vielen, dank". "erste
    // vielen" finds nothing, since a line break stands between those words.
    const IndexCase cases[] = {
        {"content", "rechnung", {"inside", "long", "start"}},
        {"content", "chnungen", {"inside"}},
        {"content", "rechnungen", {"inside"}},
        {"content", "vielen dank", {"around", "lines", "phrase"}},
        {"content", "ielen dan", {"around", "lines", "phrase"}},
        {"content", "vielen dank fur", {"phrase"}},
        {"content", "vielen, dank", {"comma"}},
        {"content", "vielen  dank", {"two spaces"}},
        {"content", "dank\nzweite", {"lines"}},
        {"content", "erste vielen", {}},
        {"content", "rechnung nr. 12/20", {"start"}},
        {"content", "nr. 12", {"start"}},
        {"content", "aaarechnung dank", {"long"}},
        {"content", "hotel-adler", {}},
        {"title", "hotel-adler gm", {"Hotel-Adler GmbH"}},
        {"title content", "adler", {"Hotel-Adler GmbH"}},
        {"content", "zirbelholz", {}},
    };
    // The step name goes into the failure trace, which tells whether the saved or the rebuilt data
    // answered wrongly.
    const auto check = [&](const char* step) {
        expectIndexAnswers(*moc, cases, std::string(step) + ": ");
        EXPECT_EQ(titles(all, QStringLiteral("vielen dank")), (QStringList{"around", "lines", "phrase"}));
    };
    check("saved");

    // A store made before the words gets them when it opens; writes of another connection reach
    // them as they reach the trigrams.
    reopenAfter({"DROP TABLE _search_DocumentEntity_lexicon", "DROP TABLE _search_DocumentEntity_lexgrams"});
    check("reopened");
    // Rewrites the one row that holds "chnungen". Its old words must stop matching and its new
    // ones start to, while the document keeps its title "inside".
    runOnOwnConnection({"UPDATE BaseEntity SET content = 'Gutschrift Zirbelholz' WHERE content = 'Sammelrechnungen'"});
    EXPECT_EQ(titles(QStringLiteral("content"), QStringLiteral("chnungen")), QStringList{});
    EXPECT_EQ(titles(QStringLiteral("content"), QStringLiteral("zirbelholz")), QStringList{"inside"});
    // A phrase of a whole new word and the beginning of the next, so the order of the words in the
    // rewritten row must be right as well.
    EXPECT_EQ(titles(QStringLiteral("content"), QStringLiteral("gutschrift zirbel")), QStringList{"inside"});
}
