/*
 * Gives each test a fresh document store in a temporary folder, with helpers that insert receipts,
 * categories and senders into its context. SetUp opens the store and sets a process-wide currency
 * lookup, which TearDown removes again. A separate guard switches Qt's default locale for one
 * scope, for tests whose output depends on it.
 */
#pragma once

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBCoreData.h"
#include "model/SenderEntity.h"
#include "model/WorkspaceRelatedEntity.h"
#include "platform/store/ManagedObjectContext.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A store of documents in a library whose default currency is EUR.
class ExportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_stack = std::make_unique<QBCoreData>(m_dir.filePath(QStringLiteral("database.sqlite")));
        m_moc = m_stack->moc();
        ASSERT_TRUE(m_moc);
        m_moc->setNotificationCenter(nullptr);
        WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
    }
    void TearDown() override { WorkspaceRelatedEntity::setDefaultCurrencyLookup({}); }

    // The gross amount is passed as text, so that "0.10" becomes an exact decimal without passing
    // through a double. The check is an EXPECT because gtest's ASSERT macros work only in
    // functions returning void.
    DocumentEntity* receipt(const char* gross, bool credit = false, const char* currency = "EUR")
    {
        auto* doc = m_moc->insertNewObject<DocumentEntity>();
        EXPECT_TRUE(doc);
        DocumentEntityAccessors::setQzIsCredit(doc, credit);
        doc->setCurrencyCode(QString::fromLatin1(currency));
        DocumentEntityAmounts::setGross(doc, Decimal::fromString(QString::fromLatin1(gross)));
        doc->setDate(QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
        return doc;
    }

    CategoryEntity* category(const QString& title)
    {
        auto* c = m_moc->insertNewObject<CategoryEntity>();
        EXPECT_TRUE(c && c->setValueForKey(QStringLiteral("title"), title));
        return c;
    }
    SenderEntity* sender(const QString& title)
    {
        auto* s = m_moc->insertNewObject<SenderEntity>();
        EXPECT_TRUE(s && s->setValueForKey(QStringLiteral("title"), title));
        return s;
    }

    // Declared first and so destroyed last: the context and the stack are released before the
    // folder with their database is deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<QBCoreData> m_stack;
    std::shared_ptr<ManagedObjectContext> m_moc;
};

class ScopedDefaultLocale {
public:
    explicit ScopedDefaultLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }
    ~ScopedDefaultLocale() { QLocale::setDefault(m_previous); }

private:
    // A default-constructed QLocale takes the current default. Members are initialized before the
    // constructor's body runs, so this holds the old locale before the new one is set.
    QLocale m_previous;
};
