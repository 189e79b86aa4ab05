/*
 * Checks that folder records survive archiving and that malformed archives are refused, that the
 * shared context places its folders below the data home, and that a watched folder reports a
 * change once. The archive tests work from both ends: folderFrom() writes an archive by hand and
 * decodes it, while keysOfClass() looks into what the archiver wrote. The context test changes
 * process-wide state, the XDG_DATA_HOME variable and the current Context, and puts the variable
 * back at its end. The watcher test needs a running event loop to see notifications.
 */
#include "app/context/Context.h"
#include "app/context/Folder.h"
#include "app/context/FolderManager.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/QBUserDefaults.h"
#include "support/LogRecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Archives a folder built by reading: a Folder is only ever made by decoding.
std::shared_ptr<Folder> folderFrom(const Value::Dictionary& values)
{
    // {"$class": Folder, keys…} by hand, through the platform layout.
    Value::Array objects{Value(QStringLiteral("$null"))};
    // A keyed archive is a flat list in which objects refer to each other by index, with "$null"
    // at index 0. For one value, title "A": "A" is 1, the class entry 2, the folder 3, and root
    // points to 3.
    Value::Dictionary folder;
    for (auto it = values.begin(); it != values.end(); ++it) {
        objects.append(it.value());
        Value::Dictionary uid;
        // Taken after the append, so size() - 1 is the index of the value just added. Swapping the
        // two steps would make each key point at the entry before its own.
        uid.insert(QStringLiteral("CF$UID"), Value(std::int64_t(objects.size() - 1)));
        folder.insert(it.key(), Value(uid));
    }
    Value::Dictionary classEntry;
    classEntry.insert(QStringLiteral("$classname"), Value(QStringLiteral("Folder")));
    classEntry.insert(QStringLiteral("$classes"), Value(Value::Array{Value(QStringLiteral("Folder")), Value(QStringLiteral("NSObject"))}));
    objects.append(Value(classEntry));
    // The class entry has to be in the list before the folder, because the folder stores its index
    // under $class.
    Value::Dictionary classUid;
    classUid.insert(QStringLiteral("CF$UID"), Value(std::int64_t(objects.size() - 1)));
    folder.insert(QStringLiteral("$class"), Value(classUid));
    objects.append(Value(folder));
    Value::Dictionary rootUid;
    rootUid.insert(QStringLiteral("CF$UID"), Value(std::int64_t(objects.size() - 1)));
    Value::Dictionary top;
    top.insert(QStringLiteral("root"), Value(rootUid));
    Value::Dictionary archive;
    archive.insert(QStringLiteral("$archiver"), Value(QStringLiteral("NSKeyedArchiver")));
    archive.insert(QStringLiteral("$version"), Value(std::int64_t(100000)));
    archive.insert(QStringLiteral("$top"), Value(top));
    archive.insert(QStringLiteral("$objects"), Value(objects));
    Result<ArchiveObject> root = KeyedUnarchiver::unarchivedObject(Value(archive), FolderDetails::archiveClasses());
    EXPECT_TRUE(root.ok()) << qPrintable(root.ok() ? QString() : root.error().message);
    // A failed decode is reported above and gives null, so callers assert on the pointer before
    // they use it.
    return root ? root->objectAs<Folder>() : nullptr;
}

// The keys of every object of class `className` in the archive.
QList<QStringList> keysOfClass(const Value& archive, const QString& className)
{
    const Value::Array& objects = archive.dictionaryValue().value(QStringLiteral("$objects")).arrayValue();
    QList<QStringList> out;
    for (const Value& object : objects) {
        // The list also holds plain strings and the "$null" marker, which have no keys.
        if (!object.isDictionary())
            continue;
        const Value::Dictionary& entry = object.dictionaryValue();
        const Value classRef = entry.value(QStringLiteral("$class"));
        if (classRef.isNull())
            continue;
        // A reference without a number becomes -1, which is no index, so the entry counts as no
        // match.
        const qint64 uid = classRef.dictionaryValue().value(QStringLiteral("CF$UID")).integerValue(-1);
        if (objects.value(uid).dictionaryValue().value(QStringLiteral("$classname")).stringValue() != className)
            continue;
        QStringList keys = entry.keys();
        keys.removeAll(QStringLiteral("$class"));
        // Sorted so that the comparisons don't depend on the order of writing. An object without
        // keys adds an empty list instead of being left out, so the result also tells how many
        // objects of the class there are.
        keys.sort();
        out.append(keys);
    }
    return out;
}

TEST(FolderArchive, FoldersAndDetailsRoundTripWritingOnlyWhatIsPresent)
{
    std::shared_ptr<Folder> full = folderFrom({{QStringLiteral("title"), Value(QStringLiteral("Belege 2026"))},
                                               {QStringLiteral("path"), Value(QStringLiteral("/home/anna/Belege"))}});
    ASSERT_TRUE(full);
    // Set on the decoded object, since an archived URL is an object of its own and not one of the
    // plain values folderFrom() writes. The %20 checks that the encoded form survives.
    full->url = QUrl(QStringLiteral("file:///home/anna/Belege%20alt/"));
    std::shared_ptr<Folder> bare = folderFrom({});
    ASSERT_TRUE(bare);
    // Absent keys must leave the optionals empty, not filled with empty texts.
    EXPECT_FALSE(bare->url || bare->title || bare->path);

    auto details = std::make_shared<FolderDetails>();
    details->folders = QList<std::shared_ptr<Folder>>{full, bare};
    Result<Value> archive = KeyedArchiver::archivedValue(ArchiveObject(details));
    ASSERT_TRUE(archive.ok());
    // One list for each folder, in the order of the array: the full one has three keys, the bare
    // one none.
    EXPECT_EQ(keysOfClass(*archive, QStringLiteral("Folder")),
              (QList<QStringList>{{QStringLiteral("path"), QStringLiteral("title"), QStringLiteral("url")}, {}}));
    // A single NSURL entry shows that the bare folder wrote no empty URL.
    EXPECT_EQ(keysOfClass(*archive, QStringLiteral("NSURL")),
              (QList<QStringList>{{QStringLiteral("NS.base"), QStringLiteral("NS.relative")}}));

    // Above, the archive's structure was examined; from here the same details go through bytes and
    // back.
    Result<QByteArray> data = FolderDetails::archivedData(details);
    ASSERT_TRUE(data.ok());
    Result<std::shared_ptr<FolderDetails>> read = FolderDetails::fromData(*data);
    ASSERT_TRUE(read.ok()) << qPrintable(read.error().message);
    ASSERT_TRUE((*read)->folders);
    ASSERT_EQ((*read)->folders->size(), 2);
    const Folder& back = *(*read)->folders->at(0);
    EXPECT_EQ(back.url, full->url);
    EXPECT_EQ(back.title, full->title);
    EXPECT_EQ(back.path, full->path);
    EXPECT_FALSE((*read)->folders->at(1)->title.has_value());

    // Details without folders write no key and read back without them.
    auto none = std::make_shared<FolderDetails>();
    // No list at all is a different state from an empty list, and this is the one under test.
    none->folders.reset();
    Result<Value> noneArchive = KeyedArchiver::archivedValue(ArchiveObject(none));
    ASSERT_TRUE(noneArchive.ok());
    // One object without keys: the details themselves are still written.
    EXPECT_EQ(keysOfClass(*noneArchive, QStringLiteral("FolderDetails")), QList<QStringList>{QStringList()});
    Result<std::shared_ptr<FolderDetails>> noneRead = FolderDetails::fromData(*KeyedArchiver::archivedData(ArchiveObject(none)));
    ASSERT_TRUE(noneRead.ok());
    EXPECT_FALSE((*noneRead)->folders.has_value());
}

TEST(FolderArchive, AnotherClassOrAValueOfTheWrongTypeFailsTheArchive)
{
    // The archiver takes the class name from className() and not from the C++ type, so local
    // structs can pose as other classes. This one writes a proper title, which leaves its class as
    // the only thing wrong.
    struct Stranger : Archivable {
        QString className() const override { return QStringLiteral("QBTokenDate"); }
        void encode(KeyedArchiver& archiver) const override { archiver.encodeString(QStringLiteral("title"), QStringLiteral("x")); }
    };
    auto details = std::make_shared<FolderDetails>();
    details->folders.reset();
    // Poses as the details and puts one object of the test's choice into the folders array.
    struct Holder : Archivable {
        std::shared_ptr<Archivable> inner;
        QString className() const override { return QStringLiteral("FolderDetails"); }
        void encode(KeyedArchiver& archiver) const override
        {
            archiver.encodeObject(QStringLiteral("folders"), ArchiveObject(ArchiveObject::Array{ArchiveObject(inner)}));
        }
    };
    auto holder = std::make_shared<Holder>();
    holder->inner = std::make_shared<Stranger>();
    EXPECT_FALSE(FolderDetails::fromData(*KeyedArchiver::archivedData(ArchiveObject(holder))).ok());

    // A text where the URL belongs, a number where the title belongs, a text where the array belongs.
    struct Wrong : Archivable {
        // Set for each case below, so that one struct can write a single key of either class.
        QString name;
        QString key;
        ArchiveObject value;
        QString className() const override { return name; }
        void encode(KeyedArchiver& archiver) const override { archiver.encodeObject(key, value); }
    };
    for (const auto& [name, key, value] : std::vector<std::tuple<QString, QString, ArchiveObject>>{
             {QStringLiteral("Folder"), QStringLiteral("url"), ArchiveObject(QStringLiteral("file:///tmp"))},
             {QStringLiteral("Folder"), QStringLiteral("title"), ArchiveObject(Value(std::int64_t(3)))},
             {QStringLiteral("FolderDetails"), QStringLiteral("folders"), ArchiveObject(QStringLiteral("x"))}}) {
        SCOPED_TRACE(qPrintable(key));
        auto wrong = std::make_shared<Wrong>();
        wrong->name = name;
        wrong->key = key;
        wrong->value = value;
        auto outer = std::make_shared<Holder>();
        outer->inner = wrong;
        // A Folder is read only as an element of the details, so it has to be wrapped; the
        // FolderDetails case is already the root.
        std::shared_ptr<Archivable> root = name == QStringLiteral("Folder") ? std::shared_ptr<Archivable>(outer) : wrong;
        Result<QByteArray> data = KeyedArchiver::archivedData(ArchiveObject(root));
        // Writing has to succeed, or the failure expected next would not show that reading refuses
        // the value.
        ASSERT_TRUE(data.ok());
        EXPECT_FALSE(FolderDetails::fromData(*data).ok());
    }
}

TEST(SharedContext, FoldersLieBelowTheDataHomeWithOwnerOnlyAccess)
{
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    std::shared_ptr<Context> first = Context::setup({QStringLiteral("de.tavrolin.Vanteo"), QStringLiteral("de.tavrolin")});
    EXPECT_EQ(Context::current(), first);
    EXPECT_EQ(first->appSharedFolder(), QUrl::fromLocalFile(home.path() + QStringLiteral("/de.tavrolin.Vanteo")));
    EXPECT_EQ(first->appSharedFolderForCompany(), QUrl::fromLocalFile(home.path() + QStringLiteral("/de.tavrolin")));
    for (const char* name : {"/de.tavrolin.Vanteo", "/de.tavrolin"}) {
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(home.path() + QLatin1String(name)).constData(), &status), 0);
        // The mask strips the file type bits from st_mode. 0700 leaves group and others without
        // access, and the stat call before it shows that setup() has created the folder.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    std::shared_ptr<QBUserDefaults> defaults = first->appSharedUserDefaults();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->path(), home.path() + QStringLiteral("/de.tavrolin.Vanteo/defaults.plist"));

    // The ids become folder names: an empty one would mean the data home itself, "a/b" a nested
    // folder and ".." the parent. "x..y" is refused too, although it would stay inside.
    for (const QString& id : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("x..y")}) {
        SCOPED_TRACE(qPrintable(id));
        std::shared_ptr<Context> bad = Context::setup({id, id});
        EXPECT_FALSE(bad->appSharedFolder().has_value());
        EXPECT_FALSE(bad->appSharedFolderForCompany().has_value());
        EXPECT_FALSE(bad->appSharedUserDefaults());
        // A context without usable folders still becomes the current one.
        EXPECT_EQ(Context::current(), bad);
    }
    // The listing shows that the refused ids left nothing behind.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{QStringLiteral("de.tavrolin"), QStringLiteral("de.tavrolin.Vanteo")}));
    qputenv("XDG_DATA_HOME", saved);
}

TEST(FolderManagerTest, AFileWrittenIntoTheFolderLogsDidChangeOnce)
{
    QTemporaryDir folder;
    LogRecorder log;
    FolderManager manager(QUrl::fromLocalFile(folder.path()));
    EXPECT_TRUE(manager.isWatching());
    EXPECT_EQ(manager.presentedItemURL(), manager.url());
    QFile file(folder.filePath(QStringLiteral("beleg.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
    // The flush splits the content into two writes, so more than one change can be noticed for one
    // file. They must still be logged as one.
    file.flush();
    file.write("more");
    file.close();
    QElapsedTimer timer;
    timer.start();
    while (log.count(VelLogLevel::Info, QStringLiteral("Did change")) == 0 && timer.elapsed() < 10000)
        QTest::qWait(20);
    // The loop ends at the first message; this leaves time for a second one to show up before the
    // count is checked.
    QTest::qWait(400);
    EXPECT_EQ(log.count(VelLogLevel::Info, QStringLiteral("Did change")), 1);

    Result<FileInfo> info = FileInfo::of(file.fileName());
    ASSERT_TRUE(info.ok());
    // 9 bytes from the first write, its newline included, and 4 from the second.
    EXPECT_EQ(info->size, 13);
    EXPECT_EQ(info->checksum, sha256Base64Url(QByteArray("%PDF-1.4\nmore")));
    EXPECT_EQ(info->mediaDate, 0);
    EXPECT_GT(info->changed, 0);
    // A folder is no file to describe and gives an error.
    EXPECT_FALSE(FileInfo::of(folder.path()).ok());
}

}  // namespace
