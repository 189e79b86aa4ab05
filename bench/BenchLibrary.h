/*
 * Fills a store with reproducible data and adds two small timing helpers. Given a path, `generate`
 * opens a context and passes it to the overload that does the work. That one inserts and saves
 * contacts, categories and tags first, because each document then draws its links from those
 * lists. Documents are saved in batches, with the decorator run on each one before its batch is
 * saved. A store that cannot be opened or saved ends the process, so callers get no error to
 * check.
 */
#pragma once
// The generated library the interface benchmarks run on: contacts, categories and tags, then
// documents with a few kilobytes of receipt text each, dated over ten years, with a contact, a
// category and up to two tags. The same seed gives the same library.
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/LibraryModel.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/Decimal.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStore.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace bench {

inline const QStringList& receiptLines()
{
    static const QStringList lines = {
        "Rechnung Nr. %1 vom %2",       "Summe netto %1 EUR",         "zzgl. 19% MwSt. %1 EUR",
        "Gesamtbetrag %1 EUR",          "Vielen Dank für Ihren Einkauf", "Übernachtung mit Frühstück",
        "Bahnfahrt Hamburg – München", "Kaffee und Kuchen",           "Büromaterial Druckerpapier A4",
        "Invoice number %1",            "Total amount due %1 USD",    "Thank you for your business",
        "Hotel room, two nights",       "Taxi fare airport transfer", "Software subscription annual plan",
        "Zahlbar innerhalb von 14 Tagen ohne Abzug", "IBAN DE02 1203 0000 0000 2020 51",
        "Steuernummer 12/345/67890",    "Lieferung frei Haus",        "Payment received with thanks",
    };
    return lines;
}

// A main-queue context on the store at `path`, posting no notifications.
inline std::shared_ptr<ManagedObjectContext> openContext(const QString& path)
{
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(libraryManagedObjectModel());
    auto added = coordinator->addPersistentStore(path);
    if (!added) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(added.error().message));
        std::exit(1);
    }
    auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    context->setNotificationCenter(nullptr);
    return context;
}

inline void saveOrExit(ManagedObjectContext* c)
{
    if (!c->save()) {
        std::fprintf(stderr, "save failed\n");
        std::exit(1);
    }
}

// Called for each new document before it is saved, with its number.
using DocumentDecorator = std::function<void(ManagedObjectContext*, DocumentEntity*, int)>;

// Fills `c` with the library, saving every 5,000 documents.
inline void generate(ManagedObjectContext* c, int documents, int contacts, int categories, int tagCount,
                     const DocumentDecorator& decorate = {})
{
    // All random choices come from this one generator in a fixed order. Adding, removing or moving
    // a draw changes every document after it, and figures from before and after can no longer be
    // compared.
    QRandomGenerator random(42);
    const QStringList& lines = receiptLines();
    QList<SenderEntity*> senders;
    for (int i = 0; i < contacts; ++i) {
        auto* s = c->insertNewObject<SenderEntity>();
        s->setTitle(QStringLiteral("%1 %2 GmbH").arg(i % 3 ? "Müller" : "Hotel").arg(i));
        senders.append(s);
    }
    QList<CategoryEntity*> cats;
    for (int i = 0; i < categories; ++i) {
        auto* k = c->insertNewObject<CategoryEntity>();
        k->setTitle(QStringLiteral("Kategorie %1").arg(i));
        cats.append(k);
    }
    QList<TagEntity*> tags;
    for (int i = 0; i < tagCount; ++i) {
        auto* t = c->insertNewObject<TagEntity>();
        t->setTitle(QStringLiteral("tag%1").arg(i));
        tags.append(t);
    }
    saveOrExit(c);
    const QDateTime start(QDate(2015, 1, 1), QTime(12, 0));
    for (int i = 0; i < documents; ++i) {
        auto* d = c->insertNewObject<DocumentEntity>();
        QString content;
        // The text grows line by line until it reaches 1024 to 3071 characters, so it ends up
        // slightly longer than the target.
        const int target = 1024 + random.bounded(2048);
        while (content.size() < target) {
            // The line is a copy, so filling its places leaves the shared list unchanged. The
            // numbers are drawn even for a line without places, so each line uses up the same
            // number of draws.
            QString line = lines[random.bounded(int(lines.size()))];
            line.replace(QStringLiteral("%1"), QString::number(random.bounded(100000)));
            line.replace(QStringLiteral("%2"), QStringLiteral("%1.%2.20%3")
                                                   .arg(1 + random.bounded(28))
                                                   .arg(1 + random.bounded(12))
                                                   .arg(15 + random.bounded(10)));
            content += line;
            content += QLatin1Char('\n');
        }
        if (i % 97 == 0)
            content += QStringLiteral("Zimmer qx\n");  // the rare two-letter word (about 1 %)
        if (i % 1000 == 0)
            content += QStringLiteral("Quittung Zirbelholz\n");  // a rare word
        d->setContent(content);
        d->setTitle(QStringLiteral("Beleg %1").arg(i));
        d->setName(QStringLiteral("RE-%1").arg(i, 6, 10, QLatin1Char('0')));
        if (i % 5 == 0)
            d->setNotes(QStringLiteral("Notiz zu Beleg %1").arg(i));
        d->setCurrencyCode(i % 10 ? QStringLiteral("EUR") : QStringLiteral("USD"));
        // The amount is drawn for every document, also for each fiftieth one that gets 49.90
        // instead, which keeps the random sequence independent of that choice.
        const Decimal gross = Decimal::fromParts(false, static_cast<unsigned __int128>(100 + random.bounded(50000)), -2);
        d->setGross(i % 50 ? gross : Decimal::fromString(u"49.90"));
        d->setAmount(d->gross());
        // Days are added as blocks of 86400 seconds to a local noon. A change to summer time moves
        // the clock to 13:00 at most, so the calendar day stays right, which a start at midnight
        // would not ensure.
        d->setDate(start.addSecs(qint64(random.bounded(3650)) * 86400));
        if (i % 3 == 0)
            d->setPaymentDate(d->date().addDays(10));
        d->setConfirmed(i % 20 != 0);  // 5 % wait to be confirmed
        d->setArchived(i % 50 == 7);
        d->setCredit(i % 9 == 0);
        d->setInbox(i % 13 == 0);
        // Needs at least one contact and one category as soon as there are documents, since the
        // index is drawn below the size of the list.
        d->setSender(senders[random.bounded(int(senders.size()))]);
        d->setCategory(cats[random.bounded(int(cats.size()))]);
        for (int t = 0; t < i % 3; ++t)
            d->addTagsObject(tags[random.bounded(int(tags.size()))]);
        if (decorate)
            decorate(c, d, i);
        // With 12,000 documents this saves after numbers 4999, 9999 and 11999; the second test
        // catches the last, partial batch. The refresh comes after the save, when the batch is
        // already in the store.
        if (i % 5000 == 4999 || i == documents - 1) {
            saveOrExit(c);
            c->refreshAllObjects();
        }
    }
}

// The same, into a new store at `path`.
inline void generate(const QString& path, int documents, int contacts, int categories, int tagCount,
                     const DocumentDecorator& decorate = {})
{
    auto context = openContext(path);
    generate(context.get(), documents, contacts, categories, tagCount, decorate);
}

// `p` is a fraction: 0.5 of ten values picks index 5, the sixth smallest, and 1.0 is held to the
// last index. The values are taken by copy, so sorting leaves the caller's order alone. An empty
// list gives 0 before `size() - 1` could wrap around.
inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())));
    return values[index];
}

inline double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
