#pragma once

// The offer to migrate an old library, made when the user opens a folder that holds an old
// library's store. The library document does not open such a folder: it hands the folder to
// offerMigration() and fails its reading. The offer asks whether to migrate, lets the user choose
// the new library's location, migrates in the background and then opens the new library.
//
// The alert and the save panel belong to the window layer, which implements QBMigrationPrompter;
// opening the result belongs to the library controller, which the caller passes as a function.

#include "platform/foundation/Result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the save panel for the new library shows.
struct QBMigrationSavePanel {
    QString directory;                // the folder that holds the old library
    QString proposedName;             // the old library's name without its extension
    QStringList allowedContentTypes;  // exactly the library document type
    bool extensionHidden = false;
    bool canCreateDirectories = true;
};

// The user's side of the offer.
class QBMigrationPrompter {
public:
    virtual ~QBMigrationPrompter() = default;

    // Shows an alert with the (localised) texts and buttons, the first button being the default,
    // and returns; `completion` is called on the main thread with the index of the button chosen,
    // or -1 when the alert was closed otherwise.
    virtual void runAlert(const QString& message, const QString& informativeText, const QStringList& buttons,
                          std::function<void(int answer)> completion) = 0;

    // Starts the save panel and returns at once; `completion` is called on the main thread with
    // the chosen location, or nothing when the panel was cancelled.
    virtual void beginSavePanel(const QBMigrationSavePanel& panel,
                                std::function<void(std::optional<QString> location)> completion) = 0;
};

class QBMigrationOffer {
public:
    using Migrate = std::function<Result<void>(const QString& fromUrl, const QString& toUrl)>;

    // The type identifier of library folders, the one type the save panel allows.
    static QString libraryType() { return QStringLiteral("de.tavrolin.billvane.library"); }

    // `openLibraryInApp` opens a library folder as if the user had opened it.
    QBMigrationOffer(std::shared_ptr<QBMigrationPrompter> prompter,
                     std::function<void(QString libraryPath)> openLibraryInApp);

    // The migration run after a confirmed panel; migrateLibraryToNG unless replaced.
    void setMigrate(Migrate migrate) { m_migrate = std::move(migrate); }

    // Offers to migrate the old library folder `fromUrl`; main thread only. Returns while the
    // alert or the save panel may still be open. A confirmed panel starts one migration on a global queue; the new
    // library is opened on the main queue after the migration has returned, and only when it
    // succeeded (a failure is logged and leaves the new location closed).
    void offerMigration(const QString& fromUrl) const;

private:
    static void chooseLocation(QBMigrationPrompter& prompter, const QString& fromUrl, const Migrate& migrate,
                               const std::function<void(QString)>& open);

    std::shared_ptr<QBMigrationPrompter> m_prompter;
    std::function<void(QString)> m_openLibraryInApp;
    Migrate m_migrate;
};
