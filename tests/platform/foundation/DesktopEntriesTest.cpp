#include "platform/foundation/DesktopEntries.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Application folders of the test's own: a user folder and one system folder.
class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_oldHome = qgetenv("XDG_DATA_HOME");
        m_oldDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_DIRS", (m_root.filePath(QStringLiteral("a")) + QLatin1Char(':') + m_root.filePath(QStringLiteral("b"))).toUtf8());
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_oldHome);
        qputenv("XDG_DATA_DIRS", m_oldDirs);
    }
    void write(const QString& folder, const QString& id, const QByteArray& text)
    {
        ASSERT_TRUE(testsupport::writeFile(m_root.filePath(folder + QStringLiteral("/applications/") + id + QStringLiteral(".desktop")), text));
    }
    QString path(const QString& name) const { return m_root.filePath(name); }

private:
    QTemporaryDir m_root;
    QByteArray m_oldHome;
    QByteArray m_oldDirs;
};

TEST_F(DesktopEntriesTest, FoldersInSearchOrder)
{
    EXPECT_EQ(DesktopEntries::applicationDirectories(),
              (QStringList{path(QStringLiteral("home/applications")), path(QStringLiteral("a/applications")),
                           path(QStringLiteral("b/applications"))}));
}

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
        write(QStringLiteral("home"), QStringLiteral("case"), c.text);
        EXPECT_EQ(DesktopEntries::find(QStringLiteral("case")).has_value(), c.installed);
    }
    // An id names one file of the folder, never a path.
    write(QStringLiteral("home"), QStringLiteral("x"), "[Desktop Entry]\nName=A\nExec=a\n");
    EXPECT_FALSE(DesktopEntries::find(QStringLiteral("../applications/x")));
    EXPECT_FALSE(DesktopEntries::find(QString()));
}

TEST_F(DesktopEntriesTest, ExecLinesGiveTheUrlAsOneArgument)
{
    const QString url = QStringLiteral("bank://singlepayment?name=A%20B&reason1=x;y");
    struct Case {
        const char* name;
        QString exec;
        QStringList arguments;
    };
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
    ASSERT_TRUE(testsupport::writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"%1.tmp\" && mv \"%1.tmp\" \"%1\"\n").arg(record).toUtf8()));
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    write(QStringLiteral("home"), QStringLiteral("rec"), QStringLiteral("[Desktop Entry]\nName=R\nExec=%1 %u\n").arg(script).toUtf8());
    const std::optional<DesktopEntry> entry = DesktopEntries::find(QStringLiteral("rec"));
    ASSERT_TRUE(entry);
    // Characters a shell would act on reach the program as they are.
    const QString url = QStringLiteral("bank://x?a=$(touch %1)&b=`id`;c").arg(path(QStringLiteral("pwned")));
    ASSERT_TRUE(DesktopEntries::openUrl(*entry, url));
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(record)), QStringLiteral("1\n") + url + QLatin1Char('\n'));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("pwned"))));
}

}  // namespace
