/*
 * Checks how installed applications are found, put in order for a file type, and started with a
 * URL or files. A fixture points the XDG variables at a temporary folder before each test, and the
 * tests write desktop entries and association lists there. Several tests change files or variables
 * between two calls and expect the next call to see the change, so a cache in the lookup would
 * break them. Command lines are checked as argument lists first, then by running a script and by a
 * launcher passed in as a function.
 */
#include "platform/foundation/DesktopEntries.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Application and configuration folders of the test's own: a user folder and two system folders
// of each, so that the machine's own associations stay out.
class DesktopEntriesTest : public ::testing::Test {
protected:
    // The old values are saved before the first variable is set, in the order of kVariables,
    // because TearDown pairs them by index.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char* name : kVariables)
            m_old.append(qgetenv(name));
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("home")).toUtf8());
        // Order matters here: folder a is listed before b and therefore wins over it, and the
        // user's home folder set above comes before both.
        qputenv("XDG_DATA_DIRS", (m_root.filePath(QStringLiteral("a")) + QLatin1Char(':') + m_root.filePath(QStringLiteral("b"))).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_root.filePath(QStringLiteral("etc")).toUtf8());
        // Without this the desktop running the tests could bring in its own association file. It
        // is on the list of saved variables, so a test may set it freely.
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override
    {
        for (qsizetype i = 0; i < qsizetype(std::size(kVariables)); ++i) {
            // qgetenv gives a null array for a variable that was not set. Such a variable is
            // removed again, since setting it to an empty string would not restore the earlier
            // state.
            if (m_old[i].isNull())
                qunsetenv(kVariables[i]);
            else
                qputenv(kVariables[i], m_old[i]);
        }
    }
    // The id may contain a slash, which puts the entry into a subfolder of applications. An ASSERT
    // that fails in here leaves just this helper; the calling test goes on.
    void write(const QString& folder, const QString& id, const QByteArray& text)
    {
        ASSERT_TRUE(testsupport::writeFile(m_root.filePath(folder + QStringLiteral("/applications/") + id + QStringLiteral(".desktop")), text));
    }
    void writeFile(const QString& name, const QByteArray& text)
    {
        ASSERT_TRUE(testsupport::writeFile(m_root.filePath(name), text));
    }
    QString path(const QString& name) const { return m_root.filePath(name); }

private:
    // A test that changes another variable has to add it here, or the change leaks into the tests
    // after it.
    static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                                 "XDG_CURRENT_DESKTOP"};
    QTemporaryDir m_root;
    QList<QByteArray> m_old;
};

QStringList idsOf(const QList<DesktopEntry>& entries)
{
    QStringList out;
    for (const DesktopEntry& entry : entries)
        out.append(entry.id);
    return out;
}

// None of these folders has been created at this point, so they are listed by configuration,
// whether they exist or not.
TEST_F(DesktopEntriesTest, FoldersInSearchOrder)
{
    EXPECT_EQ(DesktopEntries::applicationDirectories(),
              (QStringList{path(QStringLiteral("home/applications")), path(QStringLiteral("a/applications")),
                           path(QStringLiteral("b/applications"))}));
}

// The entry of b is written first to show that the search order counts, not the age of the file.
// One file supplies the whole entry; fields are not merged across folders.
TEST_F(DesktopEntriesTest, TheFirstFolderDecides)
{
    write(QStringLiteral("b"), QStringLiteral("bank.app"), "[Desktop Entry]\nType=Application\nName=System\nExec=sys %u\n");
    write(QStringLiteral("a"), QStringLiteral("bank.app"), "[Desktop Entry]\nType=Application\nName=Vendor\nIcon=bank\nExec=vendor %u\n");
    std::optional<DesktopEntry> entry = DesktopEntries::find(QStringLiteral("bank.app"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, QStringLiteral("Vendor"));
    EXPECT_EQ(entry->icon, QStringLiteral("bank"));
    EXPECT_EQ(entry->id, QStringLiteral("bank.app"));
    // A hidden entry of the user hides the system's.
    write(QStringLiteral("home"), QStringLiteral("bank.app"), "[Desktop Entry]\nType=Application\nName=Mine\nExec=x\nHidden=true\n");
    EXPECT_FALSE(DesktopEntries::find(QStringLiteral("bank.app")));
}

// A missing Type is accepted, but a Type other than Application is not. TryExec may be a bare
// name, found through the search path as sh is, or a full path.
TEST_F(DesktopEntriesTest, EntriesThatAreNotInstalled)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool installed;
    };
    const std::vector<Case> cases{
        {"plain", "[Desktop Entry]\nType=Application\nName=A\nExec=a\n", true},
        {"TryExec found", "[Desktop Entry]\nName=A\nExec=a\nTryExec=sh\n", true},
        {"TryExec missing", "[Desktop Entry]\nName=A\nExec=a\nTryExec=/nonexistent/program\n", false},
        {"hidden", "[Desktop Entry]\nName=A\nExec=a\nHidden=true\n", false},
        {"a link", "[Desktop Entry]\nType=Link\nName=A\nURL=http://example.org\n", false},
        {"no Exec", "[Desktop Entry]\nName=A\n", false},
        {"keys of another group", "[Desktop Action new]\nName=A\nExec=a\n", false},
        {"not an entry", "just text\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the same file in each round, so the lookup must read it anew.
        write(QStringLiteral("home"), QStringLiteral("case"), c.text);
        EXPECT_EQ(DesktopEntries::find(QStringLiteral("case")).has_value(), c.installed);
    }
    // An id names one file of the folder, never a path.
    write(QStringLiteral("home"), QStringLiteral("x"), "[Desktop Entry]\nName=A\nExec=a\n");
    // This path does lead to the file just written, so the empty answer comes from refusing the id
    // and not from a missing file.
    EXPECT_FALSE(DesktopEntries::find(QStringLiteral("../applications/x")));
    EXPECT_FALSE(DesktopEntries::find(QString()));
}

// The URL must arrive as one unchanged argument, although it contains %20, & and ;. Its percent
// sign must not be taken for a field code after it has been inserted.
TEST_F(DesktopEntriesTest, ExecLinesGiveTheUrlAsOneArgument)
{
    const QString url = QStringLiteral("bank://singlepayment?name=A%20B&reason1=x;y");
    struct Case {
        const char* name;
        QString exec;
        QStringList arguments;
    };
    // Without a field code the URL is added at the end. Quotes group words and a backslash escapes
    // inside them; a quote left open makes the line unusable, shown by an empty list. %i, %c and
    // %k are dropped because this call gets just the Exec text, not the entry that could fill
    // them.
    const std::vector<Case> cases{
        {"%u", "bank --open %u", {"bank", "--open", url}},
        {"%U", "bank %U", {"bank", url}},
        {"%f", "bank %f", {"bank", url}},
        {"%F", "bank %F", {"bank", url}},
        {"no field code", "bank --new-window", {"bank", "--new-window", url}},
        {"other codes dropped", "bank %i %c %k %u", {"bank", url}},
        {"percent sign", "bank --rate=5%% %u", {"bank", "--rate=5%", url}},
        {"quoted program", "\"/opt/My Bank/bank\" %u", {"/opt/My Bank/bank", url}},
        {"escapes in quotes", "bank \"say \\\"hi\\\"\" %u", {"bank", "say \"hi\"", url}},
        {"code inside an argument", "bank --url=%u", {"bank", "--url=" + url}},
        {"open quote", "bank \"open %u", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntries::execArguments(c.exec, url), c.arguments);
    }
}

TEST_F(DesktopEntriesTest, OpeningRunsTheProgramWithoutAShell)
{
    const QString record = path(QStringLiteral("args.txt"));
    const QString script = path(QStringLiteral("record.sh"));
    // The script writes the argument count and then the arguments to a temporary name and renames
    // it when done. The record thus appears complete or not at all, and the wait below cannot read
    // half of it.
    ASSERT_TRUE(testsupport::writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"%1.tmp\" && mv \"%1.tmp\" \"%1\"\n").arg(record).toUtf8()));
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    write(QStringLiteral("home"), QStringLiteral("rec"), QStringLiteral("[Desktop Entry]\nName=R\nExec=%1 %u\n").arg(script).toUtf8());
    const std::optional<DesktopEntry> entry = DesktopEntries::find(QStringLiteral("rec"));
    ASSERT_TRUE(entry);
    // Characters a shell would act on reach the program as they are.
    const QString url = QStringLiteral("bank://x?a=$(touch %1)&b=`id`;c").arg(path(QStringLiteral("pwned")));
    ASSERT_TRUE(DesktopEntries::openUrl(*entry, url));
    // The program runs as a process of its own, so the result has to be waited for.
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(record); }, std::chrono::seconds(20)));
    // The leading 1 is the argument count: the URL was not split at the semicolon or the
    // ampersand.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(record)), QStringLiteral("1\n") + url + QLatin1Char('\n'));
    // This file would exist if a shell had run the touch command inside the URL.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("pwned"))));
}

// Associations come first, in the order of the list files, then the applications that name the
// type in their own entry, folder by folder. Each id appears once, and hidden or uninstalled ones
// are left out.
TEST_F(DesktopEntriesTest, ApplicationsForATypeInTheOrderOfTheAssociations)
{
    // Ends in an open Name key, so each entry below just adds its name and, if needed, further
    // lines.
    const QByteArray pdf = "[Desktop Entry]\nType=Application\nExec=x %f\nMimeType=image/png;application/pdf;\nName=";
    write(QStringLiteral("home"), QStringLiteral("viewer"), pdf + "Mine\n");
    write(QStringLiteral("b"), QStringLiteral("viewer"), pdf + "System\n");
    write(QStringLiteral("a"), QStringLiteral("editor"), pdf + "Editor\n");
    // A subfolder becomes part of the id with a hyphen: office/pdf is known as office-pdf.
    write(QStringLiteral("a"), QStringLiteral("office/pdf"), pdf + "Office\n");
    write(QStringLiteral("a"), QStringLiteral("hidden"), pdf + "H\nHidden=true\n");
    write(QStringLiteral("a"), QStringLiteral("absent"), pdf + "T\nTryExec=/nonexistent/program\n");
    write(QStringLiteral("a"), QStringLiteral("images"), "[Desktop Entry]\nExec=i %f\nMimeType=image/png;\nName=I\n");
    // Names no types, so it can turn up only through the association list.
    write(QStringLiteral("a"), QStringLiteral("added"), "[Desktop Entry]\nExec=a %F\nName=Added\n");
    write(QStringLiteral("b"), QStringLiteral("unloved"), pdf + "Unloved\n");
    // The desktop's own file comes before the user's general one, the user's before the system's.
    writeFile(QStringLiteral("config/xfce-mimeapps.list"),
              "[Default Applications]\napplication/pdf=uninstalled.desktop;editor.desktop;\n");
    writeFile(QStringLiteral("config/mimeapps.list"),
              "[Removed Associations]\napplication/pdf=unloved.desktop;\nimage/png=viewer.desktop\n");
    writeFile(QStringLiteral("etc/mimeapps.list"),
              "# the system's choice\n[Default Applications]\napplication/pdf=viewer.desktop\n"
              "[Added Associations]\napplication/pdf=unloved.desktop;added.desktop;hidden.desktop;\n");
    // A removal only acts on the files after it: the association added above stays.
    writeFile(QStringLiteral("a/applications/mimeapps.list"), "[Removed Associations]\napplication/pdf=added.desktop;\n");

    struct Case {
        const char* name;
        const char* desktop;
        QString type;
        QStringList ids;
    };
    // Traced for GNOME: the xfce file is not read, the user's file removes unloved, and the
    // system's file gives viewer as default and then added. Its unloved is already removed and its
    // hidden is not installed. The entries' own types then contribute editor and office-pdf. With
    // XFCE in the list, editor moves to the front, and the uninstalled default before it is
    // skipped.
    const std::vector<Case> cases{
        {"another desktop", "GNOME", "application/pdf", {"viewer", "added", "editor", "office-pdf"}},
        {"the desktop's defaults first", "X-Cinnamon:XFCE", "application/pdf", {"editor", "viewer", "added", "office-pdf"}},
        {"removed for one type only", "", "image/png", {"editor", "images", "office-pdf", "unloved"}},
        {"no application", "", "text/plain", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        const QList<DesktopEntry> entries = DesktopEntries::applicationsForMimeType(c.type);
        EXPECT_EQ(idsOf(entries), c.ids);
        // Both home and b have a viewer; wherever it is listed, it must be the user's copy.
        const qsizetype viewer = idsOf(entries).indexOf(QStringLiteral("viewer"));
        if (viewer >= 0) {
            EXPECT_EQ(entries[viewer].name, QStringLiteral("Mine"));
        }
    }
    // Looking up the id has to turn the hyphen back into the subfolder.
    const std::optional<DesktopEntry> office = DesktopEntries::find(QStringLiteral("office-pdf"));
    ASSERT_TRUE(office);
    EXPECT_EQ(office->name, QStringLiteral("Office"));
}

// The field code decides how many processes are needed: %f and %u take one file, so two files give
// two commands, while %F and %U put them all into one. The result is a list of commands, each a
// program followed by its arguments.
TEST_F(DesktopEntriesTest, FilesReachTheProgramThroughTheFieldCodes)
{
    const QStringList files{QStringLiteral("/tmp/a b.pdf"), QStringLiteral("/tmp/c.pdf")};
    const QString a = QStringLiteral("file:///tmp/a%20b.pdf");
    const QString c = QStringLiteral("file:///tmp/c.pdf");
    struct Case {
        const char* name;
        QString exec;
        QStringList files;
        QList<QStringList> commands;
    };
    // Without files the code disappears, but the program is still started once. %i turns into two
    // arguments, --icon and the icon's name. A line that is only %F gives no command; otherwise
    // the first file would be run as the program.
    const std::vector<Case> cases{
        {"%f: one process per file", "view %f", files, {{"view", files[0]}, {"view", files[1]}}},
        {"%u: one per file URL", "view --new %u", files, {{"view", "--new", a}, {"view", "--new", c}}},
        {"%F: one for all", "view %F", files, {{"view", files[0], files[1]}}},
        {"%U: one for all URLs", "view %U --end", files, {{"view", a, c, "--end"}}},
        {"inside an argument", "view --file=%f", files, {{"view", "--file=" + files[0]}, {"view", "--file=" + files[1]}}},
        {"no field code", "view -n", files, {{"view", "-n", files[0], files[1]}}},
        {"no files", "view %f", {}, {{"view"}}},
        {"icon, name and entry", "view %i %c %k %F", {files[1]},
         {{"view", "--icon", "viewer-icon", "Viewer", "/apps/viewer.desktop", files[1]}}},
        {"deprecated codes dropped", "view %d %D %n %N %v %m %F", {files[1]}, {{"view", files[1]}}},
        {"percent sign", "view 100%% %F", {files[1]}, {{"view", "100%", files[1]}}},
        {"open quote", "\"view %F", files, {}},
        {"no program", "%F", files, {}},
    };
    DesktopEntry entry;
    entry.id = QStringLiteral("viewer");
    entry.path = QStringLiteral("/apps/viewer.desktop");
    entry.name = QStringLiteral("Viewer");
    entry.icon = QStringLiteral("viewer-icon");
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        entry.exec = cs.exec;
        EXPECT_EQ(DesktopEntries::execCommands(entry, cs.files), cs.commands);
    }
}

// A launcher passed in replaces real processes and records what it is asked to start. Its answer
// is captured by reference, so the test can let later starts fail.
TEST_F(DesktopEntriesTest, OpeningFilesStartsEachProcess)
{
    DesktopEntry entry;
    entry.exec = QStringLiteral("view %f");
    QList<QStringList> started;
    bool answer = true;
    const auto launch = [&](const QString& program, const QStringList& arguments) {
        started.append(QStringList{program} + arguments);
        return answer;
    };
    EXPECT_TRUE(DesktopEntries::openFiles(entry, {QStringLiteral("/x/1.pdf"), QStringLiteral("/x/$(id).pdf")}, launch));
    EXPECT_EQ(started, (QList<QStringList>{{"view", "/x/1.pdf"}, {"view", "/x/$(id).pdf"}}));
    answer = false;
    EXPECT_FALSE(DesktopEntries::openFiles(entry, {QStringLiteral("/x/1.pdf")}, launch));
    // An Exec line that cannot be split must fail before the launcher is called. The record is
    // cleared first because the failed start above was recorded too.
    entry.exec = QStringLiteral("\"view %f");
    started.clear();
    EXPECT_FALSE(DesktopEntries::openFiles(entry, {QStringLiteral("/x/1.pdf")}, launch));
    EXPECT_TRUE(started.isEmpty());
}

}  // namespace
