/*
 * Takes a command line to an exit code. run() has it parsed, deals with errors, version and help,
 * finds the library folder and first offers the work to a running program that holds the library's
 * lock. Failing that, it opens the library through the shared controller, runs the import or
 * export and closes everything again. The library layer reports through callbacks and counters, so
 * the waits spin the main event loop until these say the work is done. Results go to io.out and
 * errors to io.err, so output can be piped.
 */
#include "app/cli/VanteoCommandLine.h"

#include "app/cli/NSImportCommand.h"
#include "app/cli/QBAppStartup.h"
#include "app/cli/QBExportCommand.h"
#include "app/cli/QBProgressBar.h"
#include "model/QBExchangeRate.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBUserDefaults.h"
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncStatus.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Text leaves as UTF-8 whatever the locale is; exported bytes bypass this and are written as they
// are.
void write(QIODevice& device, const QString& text)
{
    device.write(text.toUtf8());
}

// Runs the main event loop until the condition holds.
void spinUntil(const std::function<bool()>& done)
{
    // Callbacks may have run before the wait began; then no event loop is started at all.
    if (done())
        return;
    QEventLoop loop;
    QTimer poll;
    // The condition is plain state that sends no signal, so it is looked at every 5 ms while the
    // loop delivers the events that change it. There is no time limit: the condition must become
    // true in the end.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start();
    loop.exec();
}

// The words a user types for the kinds of export. parse() looks them up here and passes a word
// that is not listed on unchanged.
const QMap<QString, QString>& entityAliases()
{
    static const QMap<QString, QString> aliases{
        {QStringLiteral("documents"), QStringLiteral("DocumentEntity")},
        {QStringLiteral("categories"), QStringLiteral("CategoryEntity")},
        {QStringLiteral("contacts"), QStringLiteral("SenderEntity")},
        {QStringLiteral("tags"), QStringLiteral("TagEntity")},
    };
    return aliases;
}


// Opens the library folder through the shared controller; the library or why not.
std::shared_ptr<QBBillvaneLibrary> openLibrary(QBLibraryController& controller, const QString& folder, QString& failure)
{
    // The callback below writes to these locals by reference. That holds because this function
    // does not return before done is set.
    bool done = false;
    std::shared_ptr<QBBillvaneLibrary> opened;
    std::optional<Error> error;
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
        [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error> openError) {
            opened = std::move(document);
            error = std::move(openError);
            done = true;
        });
    spinUntil([&] { return done; });
    // The failure text is written only when no library came back; a caller must look at the
    // returned pointer first.
    if (!opened)
        failure = error ? error->message : lc(QStringLiteral("The library could not be opened."));
    return opened;
}

// The folder named by --library, or the library opened last; empty when there is neither.
QString libraryFolder(const QString& option, QString& failure)
{
    if (!option.isEmpty()) {
        // A leading "~" may arrive unexpanded, for instance inside quotes. mid(1) keeps the slash,
        // so "~/books" becomes the home folder plus "/books". A form such as "~name" is not
        // expanded and counts as a relative path.
        QString path = option;
        if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
            path = QDir::homePath() + path.mid(1);
        return QFileInfo(path).absoluteFilePath();
    }
    // The remembered library is stored as URL text, so it is parsed and must name a local file
    // before it can serve as a folder.
    const QString last = QBUserDefaults::standard()->objectForKey(QStringLiteral("QBPrefLastOpenDocumentURL")).stringValue();
    const QUrl url(last);
    if (last.isEmpty() || !url.isLocalFile()) {
        failure = lc(QStringLiteral("No library given, and no library has been opened before. Name one with --library <folder>."));
        return QString();
    }
    return url.toLocalFile();
}

QString summaryText(const QBHeadlessImportSummary& summary)
{
    // The counts come first, then one indented line per failed item with its reason. An import
    // without failures ends after the three counts.
    QString text = lc(QStringLiteral("Imported: %1\nDuplicates: %2\nFailed: %3\n"))
                       .arg(summary.imported)
                       .arg(summary.duplicates)
                       .arg(summary.failed.size());
    for (const QBHeadlessImportFailure& failure : summary.failed)
        text += QStringLiteral("  %1: %2\n").arg(failure.item, failure.reason);
    return text;
}

int runExport(const std::shared_ptr<QBBillvaneLibrary>& library, const VanteoCommandLine::Parsed& parsed, CommandLineIO& io)
{
    // The window starts the imports once it shows; the first sync runs on that queue, so the
    // export sees what other machines wrote.
    if (QBImport* import = library->import()) {
        import->configure();
        import->kickOffImports();
        // The import queue runs empty before the export reads; without this wait the export could
        // miss changes that the sync is still bringing in.
        spinUntil([import] { return import->importQueue().operationCount() == 0; });
    }
    // The command object is not given the library: it takes the first one open in the shared
    // controller, which run() must have set up by now.
    const Result<QByteArray> exported = QBExportCommand(parsed.arguments).performDefaultImplementation();
    if (!exported) {
        write(io.err, QStringLiteral("vanteo export: %1\n").arg(exported.error().message));
        return VanteoCommandLine::exitFailed;
    }
    // With a file named, the command has already written it, so the standard output stays empty.
    // Otherwise the bytes go out unchanged, with a line end added if they lack one.
    if (!parsed.arguments.contains(QStringLiteral("file"))) {
        io.out.write(*exported);
        if (!exported->endsWith('\n'))
            io.out.write("\n");
    }
    return VanteoCommandLine::exitOk;
}

// The library's exchange-rate helper, when it has the usual one.
QBExchangeRate* exchangeRates(const std::shared_ptr<QBBillvaneLibrary>& library)
{
    // A null library and an exchange helper of another class both give null, and the import then
    // skips its waiting and reporting on rates.
    return library ? dynamic_cast<QBExchangeRate*>(library->exchange()) : nullptr;
}

int runImport(const std::shared_ptr<QBBillvaneLibrary>& library, const VanteoCommandLine::Parsed& parsed, CommandLineIO& io)
{
    QBExchangeRate* rates = exchangeRates(library);
    // The counter belongs to the helper and may not start at zero, so this run's failures are a
    // difference: 2 before and 5 after means 3 documents.
    const int failedRatesBefore = rates ? rates->failedDocuments() : 0;
    // The bar goes to the error output, so a redirected standard output holds the summary alone.
    QBProgressBar bar(io.err, io.errIsTerminal);
    bool done = false;
    QBHeadlessImportSummary result;
    // The callbacks refer to locals of this function, which stay alive because the wait below
    // lasts until the final callback has set done.
    NSImportCommand(parsed.arguments, io.readStandardInput)
        .performDefaultImplementation(
            library, [&bar](qint64 finished, qint64 total) { bar.update(finished, total); },
            [&](const QBHeadlessImportSummary& summary) {
                result = summary;
                done = true;
            });
    // The import must be finished before the rates are looked at: until then new documents could
    // still add requests, and a count of zero would prove nothing.
    spinUntil([&] { return done; });
    // Foreign-currency documents get their amount in the library's currency once the day's
    // exchange rates are in; every request ends within its time-out.
    if (rates)
        spinUntil([rates] { return rates->pendingRequests() == 0; });
    // Wiped before any text is printed, or the messages would land behind the bar on the same
    // terminal line.
    bar.finish();
    // A refused import has no counts worth showing, so it ends without a summary.
    if (result.refused) {
        write(io.err, lc(QStringLiteral("vanteo import: the library did not take the import; nothing was imported.\n")));
        return VanteoCommandLine::exitFailed;
    }
    write(io.out, summaryText(result));
    if (rates && rates->failedDocuments() > failedRatesBefore)
        write(io.err, lc(QStringLiteral("vanteo import: %1 document(s) have no amount in the library's currency yet: %2\n"))
                          .arg(rates->failedDocuments() - failedRatesBefore)
                          .arg(rates->lastFailure()));
    // Duplicates and missing exchange rates leave the exit code at success; a single failed item
    // makes it a failure.
    return result.failed.isEmpty() ? VanteoCommandLine::exitOk : VanteoCommandLine::exitFailed;
}

// Holds the functions that reach a running program. Until setHandOver() fills them they are empty,
// and commands then run in this process.
VanteoCommandLine::HandOver& handOver()
{
    static VanteoCommandLine::HandOver instance;
    return instance;
}

// Where a handed-over export writes: the -o file (through a new file beside it, renamed once
// complete), else the standard output when it is a file of the process, else a scratch file
// copied to the output afterwards.
struct HandOverOutput {
    // The final path of the export; set only when the user named a file.
    QString target;
    // The unfinished file. A name left here is deleted by the destructor, so it is cleared once
    // the file has been renamed.
    QString scratch;
    int descriptor = -1;
    // False for the standard output's descriptor, which belongs to its QFile and must stay open
    // after the export.
    bool ownsDescriptor = false;
    // Set only for the scratch file in the temporary folder: the device that finish() copies it
    // to.
    QIODevice* copyTo = nullptr;

    // Tidies up on every way out. After a failed export the partial file goes and an existing
    // target keeps its old content.
    ~HandOverOutput()
    {
        if (ownsDescriptor && descriptor >= 0)
            ::close(descriptor);
        if (!scratch.isEmpty())
            QFile::remove(scratch);
    }

    bool open(const QString& file, QIODevice& out, QString& failure)
    {
        if (!file.isEmpty()) {
            target = file;
            const QFileInfo info(file);
            // The part file sits beside the target because a rename works within one file system.
            // For "out.xml" and process 4242 it is named ".out.xml.4242.part".
            scratch = QDir(info.absolutePath()).filePath(QStringLiteral(".%1.%2.part").arg(info.fileName()).arg(::getpid()));
        } else if (auto* stdoutFile = qobject_cast<QFile*>(&out); stdoutFile && stdoutFile->handle() >= 0) {
            // The running program can write straight into this descriptor, so there is no scratch
            // file and finish() has nothing to move or copy.
            descriptor = stdoutFile->handle();
            return true;
        } else {
            // An output without a descriptor, such as a buffer in memory, cannot be handed to
            // another process. A scratch file stands in, and its bytes are copied over at the end.
            const QString folder = qbNewEmptyTempFolder();
            scratch = QDir(folder.isEmpty() ? QDir::tempPath() : folder).filePath(QStringLiteral("export.part"));
            copyTo = &out;
        }
        // O_EXCL makes the open fail when the name already exists, so no other file is written
        // over. O_CLOEXEC keeps the descriptor out of programs this process starts.
        descriptor = ::open(QFile::encodeName(scratch).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ownsDescriptor = descriptor >= 0;
        if (descriptor < 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            // Nothing was created here, so the name is forgotten; otherwise the destructor would
            // delete a file that belongs to someone else.
            scratch.clear();
        }
        return descriptor >= 0;
    }

    // After a successful export: the file in its place, or the scratch file's bytes copied out.
    bool finish(QString& failure)
    {
        if (ownsDescriptor) {
            // The data has to reach the disk before the rename, or a crash could leave the
            // target's name on an incomplete file. EINVAL means that the descriptor does not
            // support syncing and is no reason to fail.
            if (::fsync(descriptor) != 0 && errno != EINVAL) {
                failure = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            ::close(descriptor);
            // Tells the destructor that the descriptor is closed. A second close could hit a
            // descriptor that has since been given the same number.
            ownsDescriptor = false;
        }
        if (!target.isEmpty()) {
            // The rename replaces an existing target in one step, so a reader sees the old file or
            // the complete new one. If it fails, scratch keeps its name and the destructor removes
            // the part file.
            if (::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(target).constData()) != 0) {
                failure = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            scratch.clear();
        } else if (copyTo) {
            QFile file(scratch);
            if (!file.open(QIODevice::ReadOnly)) {
                failure = file.errorString();
                return false;
            }
            // Copies in pieces of 1 << 20 bytes, one mebibyte, so a large export does not have to
            // fit into memory at once.
            while (!file.atEnd())
                copyTo->write(file.read(1 << 20));
        }
        return true;
    }
};

// Hands the command to the running program when it holds the library's lock: the exit code, or
// nothing when the command runs here (no program to hand to, or the lock is another's).
std::optional<int> handOverToRunningProgram(const QString& folder, const VanteoCommandLine::Parsed& parsed, CommandLineIO& io)
{
    const VanteoCommandLine::HandOver& program = handOver();
    // All three functions are needed. With one of them missing the command runs here, as if there
    // were no running program.
    if (!program.servedBy || !program.exportTo || !program.importItems)
        return std::nullopt;
    const qint64 holder = VanteoCommandLine::lockHolder(folder);
    // Zero means that nobody is known to hold the lock. This process's own id is ruled out so that
    // it does not hand work to itself, and servedBy() has the last word on a foreign holder.
    if (holder <= 0 || holder == ::getpid() || !program.servedBy(holder))
        return std::nullopt;

    if (parsed.command == QStringLiteral("export")) {
        HandOverOutput output;
        QString failure;
        // The output is opened before the program is asked, so a path that cannot be written fails
        // without starting an export.
        if (!output.open(parsed.arguments.value(QStringLiteral("file")).stringValue(), io.out, failure)) {
            write(io.err, lc(QStringLiteral("vanteo export: cannot write the output: %1\n")).arg(failure));
            return VanteoCommandLine::exitFailed;
        }
        // The program gets an open descriptor instead of a path. The file name stays here, where
        // the part file is renamed.
        const Result<QString> answer = program.exportTo(VanteoCommandLine::busArguments(parsed, folder), output.descriptor);
        if (!answer) {
            // Returning here destroys output, which removes the part file and leaves the target
            // untouched.
            write(io.err, QStringLiteral("vanteo export: %1\n").arg(answer.error().message));
            return VanteoCommandLine::exitFailed;
        }
        // The program's success covers its writing only; the file is in place, or the bytes are
        // copied, once finish() succeeds too.
        if (!output.finish(failure)) {
            write(io.err, lc(QStringLiteral("vanteo export: cannot write the output: %1\n")).arg(failure));
            return VanteoCommandLine::exitFailed;
        }
        return VanteoCommandLine::exitOk;
    }

    // The items as the running program reads them: paths made absolute here, the standard
    // input read here and sent as text.
    const QString type = parsed.arguments.value(QStringLiteral("type")).stringValue(QStringLiteral("auto"));
    QStringList items;
    // An item is "-", a text to send as it is, or a path. The order of the tests matters: "-"
    // would otherwise become a file name in the current folder.
    for (const Value& item : parsed.arguments.value(QString()).arrayValue()) {
        const QString text = item.stringValue();
        if (text == QStringLiteral("-")) {
            // Without a reader for the standard input the item becomes an empty string, so the
            // number of items stays the same.
            items.append(io.readStandardInput ? QString::fromUtf8(io.readStandardInput()) : QString());
        } else if (type == QStringLiteral("json") || type == QStringLiteral("url") ||
                   ((type == QStringLiteral("auto")) && QUrl(text, QUrl::StrictMode).isValid() &&
                    !QUrl(text).scheme().isEmpty() && !text.startsWith(QLatin1Char('/')) && text.contains(QStringLiteral("://")))) {
            // JSON and URL texts mean the same in any process. Under "auto" a text counts as a URL
            // when it is valid, has a scheme, contains "://" and does not start with a slash.
            items.append(text);
        } else {
            QString path = text;
            if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
                path = QDir::homePath() + path.mid(1);
            // The running program has its own current folder, so a relative path would point
            // elsewhere there. "bill.pdf" given in /work is sent as "/work/bill.pdf".
            items.append(QFileInfo(path).absoluteFilePath());
        }
    }
    const Result<QString> answer = program.importItems(folder, items, type);
    if (!answer) {
        write(io.err, QStringLiteral("vanteo import: %1\n").arg(answer.error().message));
        return VanteoCommandLine::exitFailed;
    }
    write(io.out, answer->endsWith(QLatin1Char('\n')) ? *answer : *answer + QLatin1Char('\n'));
    // The items were accepted but not yet imported, so no counts can be given; exit code 0 means
    // here that the hand-over worked.
    write(io.out, lc(QStringLiteral("The library is open in the running program, which imports the items and announces the result.\n")));
    return VanteoCommandLine::exitOk;
}

}  // namespace

void VanteoCommandLine::setHandOver(HandOver replacement)
{
    // Replaces the whole set of functions; an empty HandOver turns handing over off again.
    handOver() = std::move(replacement);
}

// Finds out who has the library open without taking the lock for longer than a moment. It returns
// the process id written in the lock file, or 0 when the lock is free or cannot be examined.
qint64 VanteoCommandLine::lockHolder(const QString& folder)
{
    // The lock file lies in local storage, not in the library folder, and the workspace id is
    // needed to find it. A folder without a readable info file or id has no known holder.
    const std::optional<SyncInfoFile> info = readInfoFile(QDir(folder).filePath(QStringLiteral("info.json")));
    if (!info || info->workspaceId.isEmpty())
        return 0;
    const QString storage = localStorageUrl(info->workspaceId, libraryUrlString(folder));
    const QByteArray path = QFile::encodeName(QDir(storage).filePath(QBBillvaneLibrary::lockFileName));
    // Opened without O_CREAT, so asking leaves no lock file behind. A missing file means that the
    // lock is not held.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    qint64 holder = 0;
    // A shared lock that is granted proves that nobody holds the exclusive one, and it is given
    // back at once. LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting for it.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        QByteArray text(32, '\0');
        // Reads at most 31 bytes from the start of the file. The text "4242" with a line end is
        // trimmed and gives 4242; an empty or unreadable text gives 0, as if there were no holder.
        const ssize_t got = ::pread(fd, text.data(), text.size() - 1, 0);
        text.resize(got > 0 ? got : 0);
        holder = text.trimmed().toLongLong();
    }
    ::close(fd);
    return holder;
}

QVariantMap VanteoCommandLine::busArguments(const Parsed& parsed, const QString& library)
{
    // Holds the library and the options that were given, under names of their own. The output file
    // is left out because the program writes to a descriptor.
    QVariantMap arguments;
    arguments.insert(QStringLiteral("library"), library);
    // A flag is sent only when it is set; one that is absent means no filter.
    for (const char* flag : {"paid", "confirmed", "mark"})
        if (parsed.arguments.value(QString::fromLatin1(flag)).boolValue(false))
            arguments.insert(QString::fromLatin1(flag), true);
    // The entity sits under the empty key in the parsed arguments and travels as "entity". Without
    // it the receiver has to choose the kind.
    if (const Value entity = parsed.arguments.value(QString()); entity.isString())
        arguments.insert(QStringLiteral("entity"), entity.stringValue());
    for (const char* key : {"dateType", "format"})
        if (const Value value = parsed.arguments.value(QString::fromLatin1(key)); value.isString())
            arguments.insert(QString::fromLatin1(key), value.stringValue());
    // Bounds travel as the user typed them, not as parsed dates, so whether a bound is a whole day
    // or a moment is still visible to the receiver.
    if (!parsed.fromText.isEmpty())
        arguments.insert(QStringLiteral("from"), parsed.fromText);
    if (!parsed.toText.isEmpty())
        arguments.insert(QStringLiteral("to"), parsed.toText);
    return arguments;
}

// A day ("2025-03-31") or an ISO-8601 date and time. A day as the upper bound means its end, so
// that both bounds keep the whole day.
std::optional<QDateTime> VanteoCommandLine::parseBound(const QString& text, bool upper)
{
    // The anchors make this match a bare day only, so a day with a time behind it goes on to the
    // second form.
    static const QRegularExpression day(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    if (const QRegularExpressionMatch match = day.match(text); match.hasMatch()) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // The pattern checks digits, not the calendar: 2025-02-30 matches it and is turned down
        // here.
        if (!date.isValid())
            return std::nullopt;
        const QDateTime start = dateWithYear(date.year(), date.month(), date.day());
        if (!start.isValid())
            return std::nullopt;
        // One millisecond before the next day's start: 2025-03-31 as the upper bound becomes
        // 2025-03-31 23:59:59.999. Going through the next day's start keeps this right on days
        // that are not 24 hours long.
        return upper ? dateByAddingDays(start, 1, 0, 0).addMSecs(-1) : start;
    }
    // A date and time must contain a "T"; other text is refused before the date reader sees it.
    if (!text.contains(QLatin1Char('T')))
        return std::nullopt;
    return qbDateFromJSONString(text);
}

// Reads the arguments once, from left to right, and stops at the first mistake with a text in
// error. It opens no library and prints nothing; run() acts on the result.
VanteoCommandLine::Parsed VanteoCommandLine::parse(const QStringList& arguments)
{
    Parsed parsed;
    // The first argument is the program's own name. An empty list is fine too and gives no
    // command.
    QStringList rest = arguments.mid(1);
    if (rest.isEmpty())
        return parsed;
    if (rest.first() == QStringLiteral("--help") || rest.first() == QStringLiteral("-h") || rest.first() == QStringLiteral("help")) {
        parsed.help = true;
        return parsed;
    }
    // Recognised in the first place only; behind a command it counts as an unknown option.
    if (rest.first() == QStringLiteral("--version")) {
        parsed.version = true;
        return parsed;
    }
    parsed.command = rest.takeFirst();
    if (parsed.command != QStringLiteral("import") && parsed.command != QStringLiteral("export")) {
        parsed.error = lc(QStringLiteral("Unknown command \"%1\". Run vanteo --help for the commands.")).arg(parsed.command);
        return parsed;
    }
    const bool exporting = parsed.command == QStringLiteral("export");
    // Options that take a value, by command. An option of the other command is missing from the
    // list and is reported as unknown, for instance --type with export.
    const QStringList valued = exporting
        ? QStringList{QStringLiteral("--library"), QStringLiteral("--format"), QStringLiteral("--output"), QStringLiteral("-o"),
                      QStringLiteral("--date-type"), QStringLiteral("--from"), QStringLiteral("--to")}
        : QStringList{QStringLiteral("--library"), QStringLiteral("--type")};
    const QStringList flags = exporting
        ? QStringList{QStringLiteral("--paid"), QStringLiteral("--confirmed"), QStringLiteral("--marked")}
        : QStringList{};

    QStringList positional;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        QString argument = rest.at(i);
        // A lone "-" stands for the standard input and is an item, not an option.
        if (optionsEnded || argument == QStringLiteral("-") || !argument.startsWith(QLatin1Char('-'))) {
            positional.append(argument);
            continue;
        }
        // After "--" everything is an item, which lets a file whose name starts with a dash be
        // imported.
        if (argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        // Help wins over anything that follows, so mistakes further on are not reported; a mistake
        // before it has already ended the parse.
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            parsed.help = true;
            return parsed;
        }
        std::optional<QString> value;
        // Splits at the first equals sign: "--format=json" gives the option "--format" and the
        // value "json", and later signs stay in the value. "--library=" gives an empty value,
        // which differs from having none. Short options are not split.
        if (const qsizetype equals = argument.indexOf(QLatin1Char('=')); equals > 0 && argument.startsWith(QStringLiteral("--"))) {
            value = argument.mid(equals + 1);
            argument = argument.left(equals);
        }
        if (argument == QStringLiteral("--verbose") && !value) {
            parsed.verbose = true;
            continue;
        }
        // A flag written with a value, such as "--paid=1", fails this test and ends as an unknown
        // option.
        if (flags.contains(argument) && !value) {
            // The argument's key is the option without its dashes, "--paid" giving "paid";
            // "--marked" is the exception and sets "mark".
            const QString key = argument == QStringLiteral("--marked") ? QStringLiteral("mark") : argument.mid(2);
            parsed.arguments.insert(key, Value(true));
            continue;
        }
        if (!valued.contains(argument)) {
            parsed.error = lc(QStringLiteral("Unknown option %1. Run vanteo %2 --help for its options.")).arg(argument, parsed.command);
            return parsed;
        }
        if (!value) {
            if (i + 1 >= rest.size()) {
                parsed.error = lc(QStringLiteral("The option %1 needs a value.")).arg(argument);
                return parsed;
            }
            // Takes the next argument whatever it looks like, even one with a leading dash, and
            // moves the index on so that it is not read again as an item.
            value = rest.at(++i);
        }
        if (argument == QStringLiteral("--library")) {
            parsed.library = *value;
        } else if (argument == QStringLiteral("--format")) {
            static const QStringList formats{QStringLiteral("plist"), QStringLiteral("json"), QStringLiteral("ejson")};
            if (!formats.contains(*value)) {
                parsed.error = lc(QStringLiteral("Unknown format \"%1\"; use plist, json or ejson.")).arg(*value);
                return parsed;
            }
            // Inserting replaces, so when an option is repeated the last value counts.
            parsed.arguments.insert(QStringLiteral("format"), Value(*value));
        } else if (argument == QStringLiteral("--output") || argument == QStringLiteral("-o")) {
            // Made absolute at once, so that the path no longer depends on the current folder when
            // the file is written.
            parsed.arguments.insert(QStringLiteral("file"), Value(QFileInfo(*value).absoluteFilePath()));
        } else if (argument == QStringLiteral("--date-type")) {
            // The export would refuse an unknown name as well, but here it becomes a usage error
            // before a library is opened.
            if (!QBExportCommand::dateTypes().contains(*value)) {
                parsed.error = lc(QStringLiteral("Unknown date attribute \"%1\"; use one of: %2."))
                                   .arg(*value, QBExportCommand::dateTypes().join(QStringLiteral(", ")));
                return parsed;
            }
            parsed.arguments.insert(QStringLiteral("dateType"), Value(*value));
        } else if (argument == QStringLiteral("--from") || argument == QStringLiteral("--to")) {
            const bool upper = argument == QStringLiteral("--to");
            const std::optional<QDateTime> bound = parseBound(*value, upper);
            if (!bound) {
                parsed.error = lc(QStringLiteral("%1 needs a day (2025-03-31) or a date and time (2025-03-31T12:00:00Z), not \"%2\"."))
                                   .arg(argument, *value);
                return parsed;
            }
            // The date serves an export in this process; the text beside it is kept for
            // busArguments(), which hands it on.
            parsed.arguments.insert(upper ? QStringLiteral("to") : QStringLiteral("from"), Value(*bound));
            (upper ? parsed.toText : parsed.fromText) = *value;
        } else if (argument == QStringLiteral("--type")) {
            if (!NSImportCommand::types().contains(*value)) {
                parsed.error = lc(QStringLiteral("Unknown import type \"%1\"; use one of: %2."))
                                   .arg(*value, NSImportCommand::types().join(QStringLiteral(", ")));
                return parsed;
            }
            parsed.arguments.insert(QStringLiteral("type"), Value(*value));
        }
    }

    if (exporting) {
        if (positional.size() > 1) {
            parsed.error = lc(QStringLiteral("Export one kind at a time: documents, categories, contacts or tags."));
            return parsed;
        }
        if (!positional.isEmpty()) {
            // A word that is not an alias stands for itself, so entity names such as "TagEntity"
            // are accepted as well as "tags".
            const QString kind = entityAliases().value(positional.first(), positional.first());
            if (!QBExportCommand::entityNames().contains(kind)) {
                parsed.error = lc(QStringLiteral("Cannot export \"%1\"; use documents, categories, contacts or tags.")).arg(positional.first());
                return parsed;
            }
            // The kind goes under the empty key. Without a word the key stays absent, and the
            // export takes documents.
            parsed.arguments.insert(QString(), Value(kind));
        }
    } else {
        if (positional.isEmpty()) {
            parsed.error = lc(QStringLiteral("Name what to import: files, folders, URLs or JSON records. Run vanteo import --help."));
            return parsed;
        }
        // Items keep the order and the text in which they were typed; paths are resolved later.
        Value::Array items;
        for (const QString& item : positional)
            items.append(Value(item));
        parsed.arguments.insert(QString(), Value(items));
    }
    return parsed;
}

void VanteoCommandLine::routeLog(bool verbose)
{
    const std::shared_ptr<VelLog> log = VelLog::sharedObject();
    VelLog::routeQtMessages();
    // Log lines reach the terminal on request only, because the error output also carries the
    // progress bar and the messages.
    log->setEchoToStandardError(verbose);
    if (verbose)
        log->setEchoLevel(VelLogLevel::Verbose);
}

int VanteoCommandLine::run(const QStringList& arguments, CommandLineIO& io)
{
    const Parsed parsed = parse(arguments);
    // Done before anything is opened, so what the library layer logs from here on follows
    // --verbose.
    routeLog(parsed.verbose);
    // Errors come before version and help, and they end with exitUsage, which scripts can tell
    // from exitFailed for work that went wrong.
    if (!parsed.error.isEmpty()) {
        write(io.err, QStringLiteral("vanteo: %1\n").arg(parsed.error));
        return exitUsage;
    }
    if (parsed.version) {
        write(io.out, QStringLiteral("Vanteo %1\n").arg(QCoreApplication::applicationVersion()));
        return exitOk;
    }
    // The command is empty for a leading --help and set for one behind a command, which picks the
    // general text or the command's own.
    if (parsed.help) {
        write(io.out, parsed.command == QStringLiteral("export")   ? exportHelpText()
                      : parsed.command == QStringLiteral("import") ? importHelpText()
                                                                   : helpText());
        return exitOk;
    }
    if (parsed.command.isEmpty()) {
        write(io.out, QStringLiteral("Vanteo %1\n").arg(QCoreApplication::applicationVersion()) +
                          lc(QStringLiteral("This build has no library window yet. Use the commands:\n\n")) + helpText());
        return exitOk;
    }

    QString failure;
    const QString folder = libraryFolder(parsed.library, failure);
    // Not knowing which library is meant is a mistake in the call, not a failed command, hence the
    // usage code.
    if (folder.isEmpty()) {
        write(io.err, QStringLiteral("vanteo %1: %2\n").arg(parsed.command, failure));
        return exitUsage;
    }

    // Asked before this process creates or opens anything, since a library is open in one program
    // at a time.
    if (const std::optional<int> handed = handOverToRunningProgram(folder, parsed, io))
        return *handed;

    // Without a window there is no other way to make a library: an import into a folder that is
    // not there yet (or empty) makes a new library there.
    if (parsed.command == QStringLiteral("import") && !parsed.library.isEmpty() &&
        (!QFileInfo::exists(folder) || (QFileInfo(folder).isDir() && QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)))) {
        // Reached only for a folder named with --library; a remembered library whose folder is
        // gone is not created anew.
        if (const Result<void> created = QBBillvaneLibrary::createNewLibraryWithUrl(folder); !created) {
            write(io.err, QStringLiteral("vanteo import: %1: %2\n").arg(QDir::toNativeSeparators(folder), created.error().message));
            return exitFailed;
        }
        // Told on the error output, so that the standard output holds the import's summary alone.
        write(io.err, lc(QStringLiteral("vanteo import: made a new library at %1\n")).arg(QDir::toNativeSeparators(folder)));
    }

    // Errors, help and commands handed over have returned by now, so the services are set up only
    // for work done in this process.
    QBAppStartup::installServices();
    // The command's own controller, shared for the run; a shared one already there is kept.
    QBLibraryController own;
    QBLibraryController* controller = QBLibraryController::shared();
    // Remembers who supplied the shared controller, because only the command's own may be taken
    // away again at the end.
    const bool installed = !controller;
    if (installed) {
        QBLibraryController::setShared(&own);
        controller = &own;
    }
    const std::shared_ptr<QBBillvaneLibrary> library = openLibrary(*controller, folder, failure);
    // Stays at failure when the library does not open; otherwise the command's own result replaces
    // it.
    int code = exitFailed;
    if (!library) {
        write(io.err, QStringLiteral("vanteo %1: %2: %3\n").arg(parsed.command, QDir::toNativeSeparators(folder), failure));
    } else {
        code = parsed.command == QStringLiteral("export") ? runExport(library, parsed, io) : runImport(library, parsed, io);
        // Closing stops the imports, writes the last changes to the library folder and lets go of
        // the library's lock.
        controller->closeAllDocuments({});
        // What the close handed to the main queue runs before the command ends; after it the
        // program would drop it.
        QCoreApplication::sendPostedEvents();
        // Runs what became ready while the posted events were delivered, before the controller
        // goes out of scope.
        QCoreApplication::processEvents();
    }
    // The command's controller lives on this stack frame, so the shared pointer has to be cleared
    // before returning or it would point to a destroyed object.
    if (installed)
        QBLibraryController::setShared(nullptr);
    return code;
}

// Printed for --help without a command and below the notice when no command is given. The whole
// text is one string to translate, so changing a line changes the key that translations are found
// by.
QString VanteoCommandLine::helpText()
{
    return lc(QStringLiteral(
        "Usage: vanteo <command> [options]\n"
        "\n"
        "Commands:\n"
        "  import   Import files, folders, web pages, e-mails, HTML pages or JSON records\n"
        "  export   Write the library's documents, categories, contacts or tags as a\n"
        "           property list, JSON or extended JSON\n"
        "  remind   Show the reminder to file receipts (the reminders' timer runs it);\n"
        "           a click on it opens the library's recent documents\n"
        "\n"
        "Options of both commands:\n"
        "  --library <folder>  The library folder to work on. Without it, the library\n"
        "                      opened last is used; when no library has been opened yet,\n"
        "                      the command stops and asks for --library.\n"
        "  --verbose           Print the log's lines to the standard error too (they\n"
        "                      always go to the log file)\n"
        "  -h, --help          Help on the command\n"
        "\n"
        "  --version           The program's version\n"
        "\n"
        "A library is open in one program at a time. While the running program has it\n"
        "open, import and export hand their work over to it; while another program or\n"
        "command has it open, they refuse to work on it.\n"
        "Run \"vanteo <command> --help\" for the options of a command.\n"));
}

// The formats and date names are written out here, while parse() checks its own lists; a new date
// attribute in QBExportCommand has to be added to this text by hand.
QString VanteoCommandLine::exportHelpText()
{
    return lc(QStringLiteral(
        "Usage: vanteo export [options] [documents|categories|contacts|tags]\n"
        "\n"
        "Writes the library's documents (the default), categories, contacts or tags to the\n"
        "standard output or a file. Archived documents are left out.\n"
        "\n"
        "  --library <folder>   The library folder (default: the library opened last)\n"
        "  --format <format>    plist (an XML property list, the default), json or ejson\n"
        "                       (JSON with typed dates, decimals and data)\n"
        "  -o, --output <file>  Write to the file instead of the standard output\n"
        "  --verbose            Print the log's lines to the standard error too\n"
        "Documents only:\n"
        "  --paid               Only documents with a payment date\n"
        "  --confirmed          Only confirmed documents\n"
        "  --marked             Only marked (starred) documents\n"
        "  --date-type <name>   The date --from and --to compare: date (the default),\n"
        "                       paymentDate, dateCreated, dateUpdated or importGroupDate\n"
        "  --from <day>         On or after the day (2025-01-31) or the date and time\n"
        "  --to <day>           On or before the day (the whole day) or the date and time\n"));
}

// The types are spelled out here, but parse() accepts what NSImportCommand::types() returns, so
// both have to change together.
QString VanteoCommandLine::importHelpText()
{
    return lc(QStringLiteral(
        "Usage: vanteo import [options] <item>...\n"
        "\n"
        "Imports the items into the library and prints how many documents were imported,\n"
        "how many were already in the library, and what failed and why. Exits with 1 when\n"
        "anything failed.\n"
        "\n"
        "  --library <folder>   The library folder (default: the library opened last); a\n"
        "                       folder that is not there yet becomes a new library\n"
        "  --verbose            Print the log's lines to the standard error too\n"
        "  --type <type>        How the items are read:\n"
        "     auto   (the default) http, https and file URLs as URLs, everything else as\n"
        "            files and folders\n"
        "     path   files (PDF, images, e-mails, HTML pages, JSON records) and folders\n"
        "     url    web pages (http, https) and file URLs\n"
        "     json   JSON document records as text; \"-\" reads them from the standard input\n"
        "     mail   e-mail messages: files, or \"-\" for the standard input\n"
        "     html   HTML pages: files, or \"-\" for the standard input\n"));
}
