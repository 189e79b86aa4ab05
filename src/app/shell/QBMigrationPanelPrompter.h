#pragma once

// The window side of the offer to migrate an old library: its alert and its save panel are
// sheets on the first-launch window, which the refused opening shows. Libraries are folders
// without an extension, so the panel proposes the old name followed by " 2" (the first free
// number) beside the old library; it refuses the old folder, any folder inside it and any folder
// that is not empty, and stays open saying why.

#include "sync/migration/QBMigrationOffer.h"

#include <QPointer>

class CocoaAppDelegate;

class QBMigrationPanelPrompter : public QBMigrationPrompter {
public:
    explicit QBMigrationPanelPrompter(CocoaAppDelegate* delegate);

    void runAlert(const QString& message, const QString& informativeText, const QStringList& buttons,
                  std::function<void(int answer)> completion) override;
    void beginSavePanel(const QBMigrationSavePanel& panel,
                        std::function<void(std::optional<QString> location)> completion) override;

    // "<directory>/<name> 2", or the first free number after it.
    static QString proposedLocation(const QString& directory, const QString& name);
    // Why the location cannot take the new library; empty when it can.
    static QString refusal(const QString& location);

    // Answers the panel instead of showing it (tests): gets the proposal and the refusal of the
    // previous answer (empty at first), answers a location or nothing (cancel). Asked again
    // while the answer is refused.
    using Responder = std::function<std::optional<QString>(const QString& proposal, const QString& refusal)>;
    static void setResponder(Responder responder);

private:
    QPointer<CocoaAppDelegate> m_delegate;
};
