// The Vanteo program. The library window does not exist yet: until it does, the program starts
// its runtime, says what is there and what is not, and ends.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vanteo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTEO_VERSION));

    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        out << "Usage: vanteo [--help] [--version]\n"
               "No subcommands are available in this build yet.\n";
        return 0;
    }
    if (args.contains(QStringLiteral("--version"))) {
        out << "Vanteo " << QCoreApplication::applicationVersion() << "\n";
        return 0;
    }
    out << "Vanteo " << QCoreApplication::applicationVersion() << "\n"
        << "This build holds the program's engine (library store, PDF engine, text recognition,\n"
           "value extraction, library folder formats) but no library window yet, and no\n"
           "import or export commands; they come in later builds.\n";
    return 0;
}
