/*
 * Checks how exported documents get their file names, from the rendered template down to the name
 * a batch finally gives out. A template renders a document to an optional text,
 * promisedFileNameTorso turns that into a path without extension, and an ExportFileNameTable adds
 * ".pdf" and numbers duplicates within a batch. The table remembers the latest batch, so a single
 * name asked for later agrees with the one that batch gave. Several tests install process-wide
 * lookups or fill the shared table, and they put these back before they end so that later tests
 * start without them.
 */
#include "export/DocumentTokenObject.h"
#include "export/ExportFileNames.h"
#include "export/QBExportServices.h"
#include "export/QBToken.h"
#include "export/QBTokenTags.h"
#include "export/TokenTemplateDefaults.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBCoreData.h"
#include "model/QBDocumentApi.h"
#include "model/QBLibraryAccess.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBTemplateServices.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ExportFileNamesTest, TorsoFallbackCleaningAndExtension)
{
    // rendered is what a template gave, with nullopt for no result at all; torso is the path
    // expected from it, still without an extension.
    struct Case {
        std::optional<QString> rendered;
        QString torso;
    };
    // The fallback name stands in whenever nothing usable is left: for no text, an empty text,
    // ".." and ".pdf", which is empty once its extension is gone. The extension is dropped
    // whatever its case, since ".pdf" is added again later and "Invoice.PDF" would otherwise end
    // in two. Inner slashes stay as folders, but leading slashes and ".." parts go, so
    // "../../etc/passwd" becomes the relative path "etc/passwd" and can't leave the export folder.
    const std::vector<Case> cases = {
        {std::nullopt, "billvane-export"},
        {QString(), "billvane-export"},
        {QStringLiteral("Invoice.PDF"), "Invoice"},
        {QStringLiteral("a/b/c"), "a/b/c"},
        {QStringLiteral("../../etc/passwd"), "etc/passwd"},
        {QStringLiteral("/abs/x"), "abs/x"},
        {QStringLiteral(".."), "billvane-export"},
        {QStringLiteral(".pdf"), "billvane-export"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(promisedFileNameTorso(c.rendered), c.torso) << c.rendered.value_or("<none>").toStdString();
}

TEST(ExportFileNamesTest, BatchesNumberDuplicateNames)
{
    ExportFileNameTable table;
    // Three documents with the same torso force the numbering. Each pair holds a document's id and
    // its torso; the first keeps the plain name and the count starts at 2 for the next.
    const QString fallback = promisedFileNameTorso(std::nullopt);
    EXPECT_EQ(table.uniquePromisedFileNames({{"u1", fallback}, {"u2", fallback}, {"u3", fallback}}, false),
              (QStringList{"billvane-export.pdf", "billvane-export 2.pdf", "billvane-export 3.pdf"}));
    // The table answers by id from the batch just made, so u2 keeps its number although the torso
    // passed in is the plain one.
    EXPECT_EQ(table.promisedFileName("u2", fallback), "billvane-export 2.pdf");

    // With false the whole path counts, so "a/b/c" and "x/b/c" don't clash.
    EXPECT_EQ(table.uniquePromisedFileNames({{"a", "a/b/c"}, {"b", "x/b/c"}}, false), (QStringList{"a/b/c.pdf", "x/b/c.pdf"}));
    // With true just the last path component is used. Both paths shrink to "c", and the second has
    // to be numbered.
    EXPECT_EQ(table.uniquePromisedFileNames({{"a", "a/b/c"}, {"b", "x/b/c"}}, true), (QStringList{"c.pdf", "c 2.pdf"}));
    // Names that differ in case alone count as different here, unlike the sheet names of a
    // workbook, which are compared without case.
    EXPECT_EQ(table.uniquePromisedFileNames({{"a", "Name"}, {"b", "name"}}, false), (QStringList{"Name.pdf", "name.pdf"}));
    // A later batch without the document: the template's name again.
    EXPECT_EQ(table.promisedFileName("u2", fallback), "billvane-export.pdf");
}

TEST(ExportFileNamesTest, CopiesReplaceAndNeedAFile)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("asset"));
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("new");
    f.close();
    // The target exists beforehand with other content, because QFile::copy by itself refuses to
    // overwrite a file and the copy has to replace it.
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("old");
    t.close();
    EXPECT_TRUE(copyAssetFileToPath(source, target));
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("new"));
    // No source path and a path to a missing file both report failure, and neither may leave an
    // empty target behind, which the last check confirms.
    EXPECT_FALSE(copyAssetFileToPath(std::nullopt, dir.filePath(QStringLiteral("none.pdf"))));
    EXPECT_FALSE(copyAssetFileToPath(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("none.pdf"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.pdf"))));
}

TEST(ExportFileNamesTest, DefaultTemplateRendersForAStoredDocument)
{
    QTemporaryDir dir;
    // A real store in a temporary folder, so that relations such as category, sender and tags go
    // through the model as they do for stored documents.
    QBCoreData stack(dir.filePath(QStringLiteral("database.sqlite")));
    std::shared_ptr<ManagedObjectContext> moc = stack.moc();
    ASSERT_TRUE(moc);
    moc->setNotificationCenter(nullptr);
    auto* doc = moc->insertNewObject<DocumentEntity>();
    auto* category = moc->insertNewObject<CategoryEntity>();
    auto* sender = moc->insertNewObject<SenderEntity>();
    ASSERT_TRUE(doc && category && sender);
    // The slash in the title is deliberate: it must come out as "-", or the category would open a
    // second folder level.
    ASSERT_TRUE(category->setValueForKey(QStringLiteral("title"), QStringLiteral("Travel/Hotels")));
    ASSERT_TRUE(sender->setValueForKey(QStringLiteral("title"), QStringLiteral("Hotel Sonne")));
    ASSERT_TRUE(doc->setValueForKey(QStringLiteral("category"), category));
    ASSERT_TRUE(doc->setValueForKey(QStringLiteral("sender"), sender));
    doc->setDate(QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
    ASSERT_TRUE(doc->setValueForKey(QStringLiteral("uid"), QStringLiteral("08105834d80b4c6c9cf5027b6cd4027e")));
    // Inserted as b, then a, so that the expected "a b" shows that the tags are sorted by title
    // rather than kept in insertion order.
    for (const char* title : {"b", "a"}) {
        auto* tag = moc->insertNewObject<TagEntity>();
        ASSERT_TRUE(tag);
        ASSERT_TRUE(tag->setValueForKey(QStringLiteral("title"), QString::fromUtf8(title)));
        ASSERT_TRUE(doc->addObjectForKey(QStringLiteral("tags"), tag));
    }

    const DocumentTokenObject object(*doc);
    const std::optional<QString> rendered =
        QBToken::filePathForObject(object, *TokenTemplateDefaults::archivedPatternForKey(QStringLiteral("exportPattern")));
    // The folder is the category, then follow the date, the sender and the last six characters of
    // the uid: "...6cd4027e" gives "d4027e".
    EXPECT_EQ(rendered, QStringLiteral("Travel-Hotels/2024-03-05-Hotel Sonne-d4027e"));
    // A rendered name that is already clean passes through the torso step unchanged.
    EXPECT_EQ(promisedFileNameTorso(rendered), QStringLiteral("Travel-Hotels/2024-03-05-Hotel Sonne-d4027e"));
    EXPECT_EQ(QBToken::stringForObject(object, TokenTemplate{std::make_shared<QBTokenTags>(QStringLiteral("Tags"), QStringLiteral("tags"))}),
              QStringLiteral("a b"));
}

TEST(ExportFileNamesTest, TheInstalledLookupGivesApiObjectsTheNamesOfTheLatestBatch)
{
    QTemporaryDir dir;
    QBCoreData stack(dir.filePath(QStringLiteral("database.sqlite")));
    std::shared_ptr<ManagedObjectContext> moc = stack.moc();
    ASSERT_TRUE(moc);
    moc->setNotificationCenter(nullptr);
    // Connects the API objects to the shared table; without it toPlistObject would have no lookup
    // to ask for the batch's names.
    installExportServices();
    QList<const DocumentEntity*> documents;
    for (int i = 0; i < 2; ++i) {
        auto* doc = moc->insertNewObject<DocumentEntity>();
        ASSERT_TRUE(doc);
        documents.append(doc);
    }
    // Reads the name the way a user of the API object sees it, not from the table directly.
    const auto nameOf = [](const DocumentEntity* doc) {
        return QBDocumentApi::toPlistObject(doc).value(QStringLiteral("exportFileName")).stringValue();
    };

    // Outside a library both fall back to the same torso; the batch numbers the second one.
    const QStringList names = uniquePromisedFileNamesForDocuments(documents, true);
    EXPECT_EQ(names, (QStringList{QStringLiteral("billvane-export.pdf"), QStringLiteral("billvane-export 2.pdf")}));
    EXPECT_EQ(nameOf(documents.at(0)), names.at(0));
    EXPECT_EQ(nameOf(documents.at(1)), names.at(1));

    // A later batch without it gives the second document its plain name again.
    uniquePromisedFileNamesForDocuments({documents.at(0)}, true);
    EXPECT_EQ(nameOf(documents.at(1)), QStringLiteral("billvane-export.pdf"));
    // The table, the lookup and the template services outlive the test, so all three are reset
    // here.
    sharedExportFileNameTable().clear();
    QBDocumentApi::setExportFileNameLookup({});
    QBTemplateServices::install(nullptr);
}

namespace {

// A library as the file names see it: its context and its settings' template.
struct TemplateLibrary : QBLibraryAccess {
    // dir comes before stack because stack's initializer takes its path from it. Members are
    // destroyed in reverse order, so the store goes before its folder is removed.
    QTemporaryDir dir;
    QBCoreData stack{dir.filePath(QStringLiteral("database.sqlite"))};
    QBBillvaneSettings librarySettings;

    // Without a pattern the setting stays unset, which is a different case from a setting whose
    // bytes can't be decoded.
    explicit TemplateLibrary(const std::optional<QByteArray>& pattern)
    {
        if (stack.moc())
            stack.moc()->setNotificationCenter(nullptr);
        if (pattern)
            librarySettings.setObject(Value(*pattern), QStringLiteral("exportPattern"));
    }
    // The interface's getters are const but hand out objects that can be changed, hence the casts
    // here and in moc().
    QBBillvaneSettings* settings() const override { return const_cast<QBBillvaneSettings*>(&librarySettings); }
    std::shared_ptr<ManagedObjectContext> moc() const override { return const_cast<QBCoreData&>(stack).moc(); }
};

}  // namespace

// While a scope lives, each document's name comes from its own library's template, looked up
// once per library: the same names as without a scope, for libraries with the standard
// template, a template of their own, one that cannot be decoded and none.
TEST(ExportFileNamesTest, AScopeRendersEachDocumentWithItsOwnLibrarysTemplate)
{
    // In this order: the standard template, the fixed text "Beleg", bytes that are no archive, and
    // no template. The expectations at the end depend on it.
    const QList<std::shared_ptr<TemplateLibrary>> libraries = {
        std::make_shared<TemplateLibrary>(*TokenTemplateDefaults::archivedPatternForKey(QStringLiteral("exportPattern"))),
        std::make_shared<TemplateLibrary>(billvaneDataSerialize(TokenTemplate{QStringLiteral("Beleg")})),
        std::make_shared<TemplateLibrary>(QByteArray("no archive")),
        std::make_shared<TemplateLibrary>(std::nullopt),
    };
    // The lookup holds libraries by reference, so it must be removed before that list goes out of
    // scope.
    QBLibraryAccess::setOpenLibrariesLookup([&libraries] {
        QList<std::shared_ptr<QBLibraryAccess>> open;
        for (const auto& library : libraries)
            open.append(library);
        return open;
    });
    QList<const DocumentEntity*> documents;
    for (const auto& library : libraries) {
        ASSERT_TRUE(library->moc());
        for (const char* uid : {"a1b2c3d4e5f6", "f6e5d4c3b2a1"}) {
            auto* doc = library->moc()->insertNewObject<DocumentEntity>();
            ASSERT_TRUE(doc);
            doc->setDate(QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
            ASSERT_TRUE(doc->setValueForKey(QStringLiteral("uid"), QString::fromLatin1(uid)));
            documents.append(doc);
        }
    }
    // Interleaved, so that the libraries take turns.
    std::swap(documents[1], documents[6]);

    // The names without a scope are the reference. They are taken first, while the same lookup is
    // installed.
    QStringList unscoped;
    for (const DocumentEntity* document : documents)
        unscoped.append(exportFileNameTorso(document));
    QStringList scoped;
    {
        const ExportFileNameTorsoScope scope;
        for (const DocumentEntity* document : documents)
            scoped.append(exportFileNameTorso(document));
    }
    QBLibraryAccess::setOpenLibrariesLookup({});

    EXPECT_EQ(scoped, unscoped);
    // After the swap the documents belong to libraries 0, 3, 1, 1, 2, 2, 0, 3. Index 0 has no
    // category and no sender, so there is no folder and two hyphens meet: "2024-03-05--d4e5f6".
    // Indexes 1 and 4 have no usable template and get the fallback. Index 6 is library 0 again,
    // after others had their turn, with the end of the second uid.
    EXPECT_EQ(scoped.at(0), QStringLiteral("2024-03-05--d4e5f6"));
    EXPECT_EQ(scoped.at(1), QStringLiteral("billvane-export"));
    EXPECT_EQ(scoped.at(2), QStringLiteral("Beleg"));
    EXPECT_EQ(scoped.at(4), QStringLiteral("billvane-export"));
    EXPECT_EQ(scoped.at(6), QStringLiteral("2024-03-05--c3b2a1"));
}
