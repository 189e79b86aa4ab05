#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class DocumentEntity;
class ManagedObjectContext;
class QBBillvaneSettings;

// Asks the library's exchange-rate helper to bring a document's rate and default-currency amount
// up to date. The library document supplies its helper.
class QBExchangeRateUpdater {
public:
    virtual ~QBExchangeRateUpdater() = default;
    virtual void updateExchangeRateForDocument(DocumentEntity* document) = 0;
};

// What the model asks of an open library: its settings, its main context, the node its document
// list shows, its exchange-rate helper and where its asset files lie. The library document
// implements it; the model never sees the document class itself.
class QBLibraryAccess {
public:
    virtual ~QBLibraryAccess() = default;

    virtual QBBillvaneSettings* settings() const = 0;
    // The main-queue context; nothing while the library is not loaded.
    virtual std::shared_ptr<ManagedObjectContext> moc() const = 0;
    // The uid of the source-list node whose documents the list shows (the view state's current
    // tree object); a null text when there is none.
    virtual QString currentTreeObjectUid() const { return QString(); }
    virtual QBExchangeRateUpdater* exchange() const { return nullptr; }
    // The local file of an asset URL text; an empty URL when it has none (no sync engine, or a
    // text that is no asset URL).
    virtual QUrl fileUrlForAssetUrl(const QString& assetUrl) const
    {
        Q_UNUSED(assetUrl);
        return QUrl();
    }

    // The open libraries, first one first; the application installs the lookup when it starts
    // (tests install their own). Without one no library is open.
    using OpenLibraries = std::function<QList<std::shared_ptr<QBLibraryAccess>>()>;
    static void setOpenLibrariesLookup(OpenLibraries lookup);
    static QList<std::shared_ptr<QBLibraryAccess>> openLibraries();
    // The first open library, or nothing.
    static std::shared_ptr<QBLibraryAccess> firstOpenLibrary();
    // The open library whose main context is the context or an ancestor of it; nothing when the
    // context belongs to none.
    static std::shared_ptr<QBLibraryAccess> libraryForContext(const ManagedObjectContext* context);
};
