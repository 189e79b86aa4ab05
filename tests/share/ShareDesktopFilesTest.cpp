// The desktop's ways into the helper: written for a helper whose path needs quoting, they pass
// the desktop-entry checks, read back with a key-file parser, and run the helper with the files.

#include "ShareTestSupport.h"

#include "app/shell/AppMover.h"
#include "share/ShareDesktopFiles.h"

#include <QJsonDocument>
#include <QStandardPaths>

namespace {

// The groups and keys of a key file, read by Python's configparser (strict: a key or group that
// appears twice is an error), as JSON.
QJsonObject keyFile(const QString& path)
{
    // Hands back one object per group, holding its keys. If Python fails, the object has a single
    // error entry instead, so lookups of a group find nothing and the callers' comparisons fail on
    // empty strings.
    QProcess python;
    // Interpolation is off because values such as %F would otherwise be taken as references. Only
    // the equals sign separates key and value, and optionxform keeps the case of keys, which
    // configparser would turn to lower case.
    python.start(QStringLiteral(VANTEO_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import configparser, json, sys\n"
                                 "p = configparser.ConfigParser(interpolation=None, strict=True, delimiters=('=',))\n"
                                 "p.optionxform = str\n"
                                 "p.read(sys.argv[1], encoding='utf-8')\n"
                                 "print(json.dumps({s: dict(p[s]) for s in p.sections()}))\n"),
                  path});
    // waitForFinished is also false when the program could not be started. A missing key file is
    // no error, though: read() passes over it and the result is an empty object.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {{QStringLiteral("error"), QString::fromUtf8(python.readAllStandardError())}};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

class ShareDesktopFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A helper in a folder whose name needs quoting, standing in for the real one: it writes
        // down its arguments.
        helper = xdg.path(QStringLiteral("Program Files/bin $x/vanteo-share"));
        recorded = xdg.path(QStringLiteral("arguments.txt"));
        // The quoted "$@" keeps each argument whole, and printf puts each on a line of its own.
        // The redirection starts the record afresh on each run, so it holds only the latest call.
        ASSERT_TRUE(testsupport::writeFile(helper, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                       recorded.toUtf8() + "'\n"));
        // A script needs the execute bit to be started, which the Nautilus test does in the end.
        QFile::setPermissions(helper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(ShareDesktopFiles::write(helper, xdg.dataHome()));
    }

    // Expects a path without a leading slash, in the form ShareDesktopFiles::relativePaths() also
    // gives.
    QString file(const QString& relative) const { return xdg.dataHome() + QLatin1Char('/') + relative; }

    shelltest::XdgFolders xdg;
    QString helper;
    QString recorded;
};

TEST_F(ShareDesktopFilesTest, TheShareAndThunarEntriesPassTheDesktopEntryChecks)
{
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // A missing checker fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_FALSE(validate.isEmpty()) << "desktop-file-utils is not installed";
    for (const QString& relative : {QStringLiteral("applications/de.tavrolin.Vanteo.Share.desktop"),
                                    QStringLiteral("Thunar/sendto/de.tavrolin.Vanteo.Share.desktop")}) {
        QProcess check;
        check.start(validate, {file(relative)});
        ASSERT_TRUE(check.waitForFinished(60000));
        EXPECT_EQ(check.exitCode(), 0) << relative.toStdString() << ": " << check.readAll().toStdString();
        // The exit code alone is not enough, because the checker can print warnings and hints and
        // still return 0. The message of the check before is only put together on failure, so on
        // success the output is still here to be read.
        EXPECT_EQ(check.readAllStandardOutput() + check.readAllStandardError(), QByteArray()) << relative.toStdString();
        // Exec runs the helper by its path, with local files.
        const QString exec = keyFile(file(relative)).value(QStringLiteral("Desktop Entry")).toObject().value(QStringLiteral("Exec")).toString();
        // The helper's folder has a space and a dollar sign, so its path must be quoted in Exec.
        // Getting exactly the plain path back shows that writing and reading agree on the quoting.
        EXPECT_EQ(AppMover::execProgram(exec), helper) << exec.toStdString();
        // %F stands for the list of selected local files. The space before it keeps it an argument
        // of its own and not a part of the program's path.
        EXPECT_TRUE(exec.endsWith(QStringLiteral(" %F"))) << exec.toStdString();
    }
    const QJsonObject share = keyFile(file(QStringLiteral("applications/de.tavrolin.Vanteo.Share.desktop")))
                                  .value(QStringLiteral("Desktop Entry"))
                                  .toObject();
    EXPECT_EQ(share.value(QStringLiteral("Name")).toString(), QStringLiteral("Send to Vanteo"));
    // The parser gives back strings only, so this compares with the word true and not with a JSON
    // boolean.
    EXPECT_EQ(share.value(QStringLiteral("NoDisplay")).toString(), QStringLiteral("true"));
    // Entries of the list end in a semicolon. Including it makes sure the type does not merely
    // begin a longer name.
    EXPECT_TRUE(share.value(QStringLiteral("MimeType")).toString().contains(QStringLiteral("application/pdf;")));
}

TEST_F(ShareDesktopFilesTest, TheDolphinAndNemoFilesReadBackWithTheirActions)
{
    const QString dolphin = file(QStringLiteral("kio/servicemenus/de.tavrolin.Vanteo.Share.desktop"));
    EXPECT_TRUE(QFileInfo(dolphin).isExecutable()) << "KDE runs only executable service menus";
    const QJsonObject menu = keyFile(dolphin);
    const QJsonObject entry = menu.value(QStringLiteral("Desktop Entry")).toObject();
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Service"));
    EXPECT_EQ(entry.value(QStringLiteral("X-KDE-ServiceTypes")).toString(), QStringLiteral("KonqPopupMenu/Plugin"));
    // The action's name is taken from the file and leads to its group: Actions=send would need a
    // group called Desktop Action send. The value is used whole, so a second action or a closing
    // semicolon would make the lookup miss.
    const QString action = entry.value(QStringLiteral("Actions")).toString();
    ASSERT_FALSE(action.isEmpty());
    const QJsonObject send = menu.value(QStringLiteral("Desktop Action ") + action).toObject();
    EXPECT_EQ(send.value(QStringLiteral("Name")).toString(), QStringLiteral("Send to Vanteo"));
    EXPECT_EQ(AppMover::execProgram(send.value(QStringLiteral("Exec")).toString()), helper);

    const QJsonObject nemo = keyFile(file(QStringLiteral("nemo/actions/de.tavrolin.Vanteo.Share.nemo_action")))
                                 .value(QStringLiteral("Nemo Action"))
                                 .toObject();
    EXPECT_EQ(nemo.value(QStringLiteral("Name")).toString(), QStringLiteral("Send to Vanteo"));
    // Offers the action only when something is selected, so the helper is not started without
    // files.
    EXPECT_EQ(nemo.value(QStringLiteral("Selection")).toString(), QStringLiteral("notnone"));
    EXPECT_EQ(AppMover::execProgram(nemo.value(QStringLiteral("Exec")).toString()), helper);
    EXPECT_TRUE(nemo.value(QStringLiteral("Exec")).toString().endsWith(QStringLiteral(" %F")));
}

TEST_F(ShareDesktopFilesTest, TheNautilusScriptRunsTheHelperWithEverySelectedFile)
{
    const QString script = file(QStringLiteral("nautilus/scripts/Send to Vanteo"));
    ASSERT_TRUE(QFileInfo(script).isExecutable());
    QProcess run;
    run.start(script, {QStringLiteral("/home/anna/Hotel Hamburg.pdf"), QStringLiteral("it's $HOME.pdf")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // Two names must give exactly two lines, in the order given. That shows the whole way from the
    // script through the helper's quoted path to its arguments.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(recorded)),
              QStringLiteral("/home/anna/Hotel Hamburg.pdf\nit's $HOME.pdf\n"));
}

TEST(ShareRegistration, TheProgramsRegistrationWritesTheHelpersFilesWhenItIsBeside)
{
    shelltest::XdgFolders xdg;
    // Symbolic links are resolved first, because the helper is looked for in the folder where the
    // program really lies.
    const QString program = QFileInfo(QStringLiteral(VANTEO_PROGRAM)).canonicalFilePath();
    ASSERT_TRUE(QFileInfo(QFileInfo(program).absolutePath() + QStringLiteral("/vanteo-share")).isExecutable());
    bool finished = false;
    // The return value only covers the start; the end is reported through the callback. Its flag
    // is set by reference, so the wait below has to come before anything the registration writes
    // is checked.
    ASSERT_TRUE(AppMover::registerExecutable(program, xdg.dataHome(), [&](bool) { finished = true; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished; }, sharetest::patience));
    for (const QString& relative : ShareDesktopFiles::relativePaths())
        EXPECT_TRUE(QFileInfo::exists(xdg.dataHome() + QLatin1Char('/') + relative)) << relative.toStdString();
    const QJsonObject share = keyFile(xdg.dataHome() + QStringLiteral("/applications/de.tavrolin.Vanteo.Share.desktop"))
                                  .value(QStringLiteral("Desktop Entry"))
                                  .toObject();
    // The entry must name the helper in the program's folder, not the program that was registered.
    EXPECT_EQ(AppMover::execProgram(share.value(QStringLiteral("Exec")).toString()),
              QFileInfo(program).absolutePath() + QStringLiteral("/vanteo-share"));
    // Never the default for a type: only the program's own entry is.
    const QByteArray defaults = testsupport::readFile(xdg.configHome() + QStringLiteral("/mimeapps.list"));
    // Looks for the word anywhere in the file, in any section, so a single line naming the
    // helper's entry is enough to fail.
    EXPECT_FALSE(defaults.contains("Share")) << defaults.toStdString();
}

}  // namespace
