// ui_gallery --out DIR [--lang de|en] [SECTION...]
// Shows the interface's controls in real windows and writes one PNG per shot into DIR, printing
// one line per file. Without sections, every registered section runs.
#include "Gallery.h"

#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>

// Reads the output folder, the language and the section names, then runs the chosen sections one
// after another on a single Gallery. Wrong usage ends with 2, a folder that can't be made or a
// failed shot with 1, and success with 0.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vanteo-gallery"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes screenshots of the interface's controls."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the PNG files."), QStringLiteral("DIR"));
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("Language: de (default) or en."),
                                  QStringLiteral("LANG"), QStringLiteral("de"));
    parser.addOption(out);
    parser.addOption(lang);
    parser.addPositionalArgument(QStringLiteral("section"),
                                 QStringLiteral("Sections to show: %1 (all when none is given).")
                                     .arg(gallerySectionNames().join(QStringLiteral(", "))),
                                 QStringLiteral("[SECTION...]"));
    // Ends the program itself for --help or an unknown option.
    parser.process(app);

    if (!parser.isSet(out)) {
        std::fprintf(stderr, "ui_gallery: --out DIR is required\n");
        return 2;
    }
    const QString language = parser.value(lang);
    if (language != u"de" && language != u"en") {
        std::fprintf(stderr, "ui_gallery: --lang takes de or en\n");
        return 2;
    }
    QDir dir(parser.value(out));
    // Makes the folder with its missing parents, and also succeeds when it already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "ui_gallery: cannot make %s\n", qPrintable(dir.path()));
        return 1;
    }

    loadTranslationTables();
    Localization::shared()->setPreferredLanguages({language});
    // Set apart from the language of the texts: this one governs how numbers and dates are
    // formatted, and must precede the first window.
    QLocale::setDefault(QLocale(language == u"de" ? QStringLiteral("de_DE") : QStringLiteral("en_GB")));

    QStringList names = parser.positionalArguments();
    if (names.isEmpty())
        names = gallerySectionNames();
    // All names are checked before the first section runs, so a typing error in the last one
    // doesn't leave a half-filled folder.
    for (const QString& name : names) {
        if (!gallerySection(name)) {
            std::fprintf(stderr, "ui_gallery: no section %s (there are: %s)\n", qPrintable(name),
                         qPrintable(gallerySectionNames().join(QStringLiteral(", "))));
            return 2;
        }
    }
    Gallery gallery(dir);
    for (const QString& name : names)
        gallerySection(name)(gallery);
    // Sections return nothing, so the gallery's count of failures decides the exit code.
    return gallery.failures() == 0 ? 0 : 1;
}
