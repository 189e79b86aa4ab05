#pragma once

#include "ModelFixture.h"

#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/QBModelDefaults.h"
#include "model/QBParserServices.h"
#include "model/WorkspaceRelatedEntity.h"

#include <QLocale>
#include <QSet>

#include <atomic>
#include <memory>

namespace modeltest {

// Counts the exchange-rate requests a document makes.
struct RecordingExchange : QBExchangeRateUpdater {
    std::atomic<int> requests = 0;
    void updateExchangeRateForDocument(DocumentEntity*) override { ++requests; }
};

// An open library as the model sees it: settings in memory with a default currency, a store in a
// temporary folder, the node its list shows and an exchange-rate helper that only counts.
struct TestLibrary : QBLibraryAccess {
    ModelFixture store;
    std::unique_ptr<QBBillvaneSettings> librarySettings = std::make_unique<QBBillvaneSettings>();
    QString node;
    RecordingExchange recordingExchange;

    QBBillvaneSettings* settings() const override { return librarySettings.get(); }
    std::shared_ptr<ManagedObjectContext> moc() const override { return store.moc; }
    QString currentTreeObjectUid() const override { return node; }
    QBExchangeRateUpdater* exchange() const override { return const_cast<RecordingExchange*>(&recordingExchange); }
    QUrl fileUrlForAssetUrl(const QString& assetUrl) const override
    {
        return QUrl::fromLocalFile(QStringLiteral("/library/assets/") + QUrl(assetUrl).path());
    }
};

// Opens a TestLibrary with default currency `currency` as the one open library, and installs
// the lookups the model needs; everything is put back at the end of the scope.
struct OpenLibrary {
    std::shared_ptr<TestLibrary> library = std::make_shared<TestLibrary>();
    QSet<QString> defaultsOn;

    explicit OpenLibrary(const QString& currency = QStringLiteral("EUR"))
    {
        library->store.open();
        library->librarySettings->setObject(Value(currency), QStringLiteral("QBDefaultCurrency"));
        std::weak_ptr<TestLibrary> weak = library;
        QBLibraryAccess::setOpenLibrariesLookup([weak] {
            QList<std::shared_ptr<QBLibraryAccess>> list;
            if (auto l = weak.lock())
                list.append(l);
            return list;
        });
        WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext* context) {
            auto l = QBLibraryAccess::libraryForContext(context);
            return l ? l->settings()->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue()
                     : QString();
        });
        QBModelDefaults::setBoolLookup([this](const QString& key) { return defaultsOn.contains(key); });
    }
    ~OpenLibrary()
    {
        QBLibraryAccess::setOpenLibrariesLookup({});
        WorkspaceRelatedEntity::setDefaultCurrencyLookup({});
        QBModelDefaults::setBoolLookup({});
    }
    ManagedObjectContext* moc() const { return library->store.moc.get(); }
};

// Sets the default locale for the scope of a test.
struct ScopedLocale {
    QLocale previous;
    explicit ScopedLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }
    ~ScopedLocale() { QLocale::setDefault(previous); }
};

}  // namespace modeltest
