/*
 * Before each test the fixture swaps the process-wide translation tables for new ones that prefer
 * German and hold a small fixed vocabulary, and afterwards it puts the old ones back. Tests reach
 * the current tables through an accessor that looks them up on every call, so it follows the swap.
 */
#pragma once

#include "platform/foundation/Localization.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QString>

#include <memory>

// Fresh shared tables in German for one test; the previous ones come back afterwards.
class KitLocalizationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The old tables must be saved before the new ones are set, or there would be nothing to
        // restore.
        m_previous = Localization::shared();
        Localization::setShared(std::make_shared<Localization>());
        // The preference names a region while the texts are stored under plain "de", so lookups
        // also exercise the step from region to language.
        tables().setPreferredLanguages({QStringLiteral("de-DE")});
        tables().insert(QStringLiteral("de"), germanTexts());
    }
    void TearDown() override { Localization::setShared(m_previous); }

    static Localization& tables() { return *Localization::shared(); }

    // SetUp runs after construction, so a derived fixture can override this to supply its own
    // vocabulary.
    virtual QHash<QString, QString> germanTexts() const
    {
        return {
            {QStringLiteral("Name:"), QStringLiteral("Name:")},
            {QStringLiteral("Open..."), QStringLiteral("Öffnen...")},
            {QStringLiteral("Sender"), QStringLiteral("Absender")},
            {QStringLiteral("Save"), QStringLiteral("Sichern")},
            {QStringLiteral("Amount"), QStringLiteral("Betrag")},
            {QStringLiteral("Search"), QStringLiteral("Suchen")},
            {QStringLiteral("Tags"), QStringLiteral("Schlagwörter")},
            {QStringLiteral("Show the tags"), QStringLiteral("Schlagwörter zeigen")},
            {QStringLiteral("field.iban"), QStringLiteral("IBAN des Absenders")},
            {QStringLiteral("Date"), QStringLiteral("Datum")},
            {QStringLiteral("File"), QStringLiteral("Ablage")},
            {QStringLiteral("Close"), QStringLiteral("Schließen")},
            {QStringLiteral("Missing"), Localization::notFoundMarker},
            {QStringLiteral("No value"), QStringLiteral("Kein Wert")},
        };
    }

private:
    std::shared_ptr<Localization> m_previous;
};
