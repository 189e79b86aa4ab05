/*
 * Answers the D-Bus scripting calls: exports library data as text or into a file, and queues
 * values for import. A call must first come from the same user; it is then bundled with its
 * message and connection and run at once, or kept until setReady() while the start-up is not done.
 * Exports are checked first and finished on a small worker pool, which sends the answer itself.
 * Imports are checked value by value, handed to the library's import controller and answered once
 * queued, not once done. Both work on the first open library, and refusals go back as D-Bus error
 * replies.
 */
#include "app/scripting/QBScriptingBus.h"

#include "app/cli/NSImportCommand.h"
#include "app/cli/QBExportCommand.h"
#include "app/cli/VanteoCommandLine.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "import/QBImportController.h"
#include "import/QBImportSession.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaType>
#include <QThreadPool>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The link's own text ("mnt:[4026531841]"), or nothing when it cannot be read.
QString mountNamespaceOf(const QString& process)
{
    // readlink() adds no terminating zero, so the returned size sets the length of the text. An
    // error (-1) or an empty link gives an empty string, which means "unknown": two empty results
    // must not be taken for the same namespace.
    char target[256];
    const QByteArray link = QStringLiteral("/proc/%1/ns/mnt").arg(process).toLocal8Bit();
    const ssize_t size = ::readlink(link.constData(), target, sizeof target - 1);
    return size > 0 ? QString::fromLocal8Bit(target, size) : QString();
}

// A canonical folder path: links resolved, no trailing slash; nothing when it is not there.
QString canonicalPath(const QString& path)
{
    // The size test keeps the root folder "/" from being chopped to an empty string, which would
    // read as "not there".
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.size() > 1 && canonical.endsWith(QLatin1Char('/')))
        return canonical.chopped(1);
    return canonical;
}

// Both paths must be canonical already, as this compares text only. The added slash keeps siblings
// apart: "/home/a/lib/x" is inside "/home/a/lib", "/home/a/library" is not. An empty folder, one
// that does not exist, contains nothing; without that test its prefix would be "/" and match every
// absolute path.
bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// Closed libraries can still be in the controller's list and are skipped. Gives null when there is
// no controller or no open library.
std::shared_ptr<QBBillvaneLibrary> firstOpenLibrary()
{
    QBLibraryController* controller = QBLibraryController::shared();
    const QList<std::shared_ptr<QBBillvaneLibrary>> open = controller ? controller->documents() : QList<std::shared_ptr<QBBillvaneLibrary>>();
    for (const std::shared_ptr<QBBillvaneLibrary>& library : open)
        if (library && !library->isClosed())
            return library;
    return nullptr;
}

// The library the caller means: the first open one, which must be `library` when given.
std::shared_ptr<QBBillvaneLibrary> meantLibrary(const QString& library, QString& failure)
{
    const std::shared_ptr<QBBillvaneLibrary> open = firstOpenLibrary();
    if (!open) {
        failure = lc(QStringLiteral("No library is open."));
        return nullptr;
    }
    if (!library.isEmpty()) {
        // Both sides are made canonical, so a caller may name the library through a link or with a
        // trailing slash. The test for an empty result keeps a folder that does not exist from
        // matching a library whose own folder is gone.
        const QString meant = canonicalPath(library);
        if (meant.isEmpty() || meant != canonicalPath(open->fileURL())) {
            failure = lc(QStringLiteral("The library %1 is not open in the program.")).arg(library);
            return nullptr;
        }
    }
    return open;
}

// Why the program would not write to `path` for this caller, or nothing.
QString refusedPath(const QString& path, bool sameMountNamespace, const QString& libraryFolder)
{
    // Comes first because a path from another mount namespace, such as a container's, may name a
    // different file here, so none of the checks below would say anything about the file the
    // caller means.
    if (!sameMountNamespace)
        return lc(QStringLiteral("Paths are accepted only from programs that see the same files; pass an open file instead."));
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return lc(QStringLiteral("The file must be an absolute path."));
    // The link test has to come before exists(), which follows links: a link to a plain file would
    // pass as that file, and a dangling link as a name not yet taken. A file that does not exist
    // is fine, since the export creates it.
    const QFileInfo info(path);
    if (info.isSymLink())
        return lc(QStringLiteral("The file must not be a symbolic link."));
    if (info.exists() && !info.isFile())
        return lc(QStringLiteral("The file must be a plain file."));
    // The folder is resolved rather than the file, because the file may not exist yet. A linked
    // folder such as "/tmp/out" that leads into the library thus gives a target inside the
    // library, which the loop below refuses.
    const QString folder = canonicalPath(info.absolutePath());
    if (folder.isEmpty())
        return lc(QStringLiteral("The file's folder is not there."));
    const QString target = folder + QLatin1Char('/') + info.fileName();
    // Folders that do not exist come out empty here, and isInside() never matches those.
    QStringList own{canonicalPath(libraryFolder), canonicalPath(qbPrivateFolder()), canonicalPath(qbPrivateApplicationSupportFolder()),
                    canonicalPath(qbPrivateCacheFolder()), canonicalPath(qbPrivateLogFolder()), canonicalPath(qbPrivateTempFolder())};
    for (const QString& forbidden : own)
        if (isInside(target, forbidden))
            return lc(QStringLiteral("The program does not write into the library or its own folders."));
    return QString();
}

// Judges the host's text and looks nothing up. An empty host counts as this machine, and so do
// names ending in ".localhost", the loopback addresses and the "any" addresses such as 0.0.0.0. An
// IPv6 address may come in brackets, which are cut off before parsing: "[::1]" is read as "::1".
bool isLoopbackHost(const QString& host)
{
    const QString lower = host.toLower();
    if (lower.isEmpty() || lower == QStringLiteral("localhost") || lower.endsWith(QStringLiteral(".localhost")))
        return true;
    QHostAddress address;
    if (!address.setAddress(lower.startsWith(QLatin1Char('[')) ? lower.mid(1).chopped(1) : lower))
        return false;
    return address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 ||
           address.isEqual(QHostAddress::Any, QHostAddress::TolerantConversion);
}

// "Export Command called from …" at the debug level, with the caller's executable.
void logCaller(const char* command, const QString& executable)
{
    VelLog::sharedObject()->logLevel(VelLogLevel::Debug, __FILE__, __func__, __LINE__, QString(),
                                     QStringLiteral("%1 Command called from %2").arg(QLatin1String(command), executable));
}

// Compares the stored type exactly, where QVariant's own conversions would be lenient: the text
// "true" does not hold a bool, although toBool() would turn it into one.
template <typename T> bool holds(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<T>();
}

// Queues the prepared items as one import session that announces its result when done (also
// with the count 0), as the window's own imports do; false when the library takes no imports.
bool queueImport(const std::shared_ptr<QBBillvaneLibrary>& library, const NSImportCommand::Prepared& prepared)
{
    // The cast also gives null when the library has no import controller of this type, so one test
    // covers a missing, a closed and a non-importing library.
    auto* controller = library && !library->isClosed() ? dynamic_cast<QBImportController*>(library->import()) : nullptr;
    if (!controller)
        return false;
    // The refused items join the session as failures before anything is queued, so the session
    // carries them even when nothing is left to import.
    auto session = std::make_shared<QBImportSession>();
    session->setManualMode(true);
    session->setUserNotify(true);
    for (const QBHeadlessImportFailure& refused : prepared.refused)
        session->appendFailure(refused.item, refused.reason);
    QList<QVariant> items;
    for (const QString& path : prepared.request.paths)
        items.append(path);
    for (const QUrl& url : prepared.request.urls)
        items.append(url.isLocalFile() ? QVariant(url.toLocalFile()) : QVariant(url));
    // Only a JSON array or object becomes a record. Text that does not parse, or that parses to a
    // bare number or string, is left out, so the record count logged below can be smaller than the
    // number of texts.
    QList<Value> records;
    for (const QByteArray& text : prepared.request.jsonRecords)
        if (const Result<Value> parsed = parseJson(text); parsed && (parsed->isArray() || parsed->isDictionary()))
            records.append(*parsed);
    logInfo(QStringLiteral("Import Script: %1 files, %2 records queued, %3 refused")
                .arg(items.size()).arg(records.size()).arg(prepared.refused.size()));
    // Has to happen before the batch is handed over; a controller that is configured already is
    // left as it is.
    if (!controller->isConfigured())
        controller->configure();
    // The callback holds the library weakly, so a pending batch does not keep a library alive that
    // was closed meanwhile. It looks the controller up again instead of using the pointer from
    // above, which is only good while the library lives.
    std::weak_ptr<QBBillvaneLibrary> weakLibrary = library;
    controller->importBatch(items, records, session, [weakLibrary, session] {
        const std::shared_ptr<QBBillvaneLibrary> open = weakLibrary.lock();
        auto* owner = open && !open->isClosed() ? dynamic_cast<QBImportController*>(open->import()) : nullptr;
        // The batch announces what it imported; the session's completion announces the rest,
        // so that a scripted import that made nothing says so too.
        if (!owner || session->importCount() >= 1)
            return;
        // Reached only with an import count of 0. The queue is kicked off again because this
        // operation is added after the kick-off below.
        owner->importQueue().addOperation(owner->defaultCompletionOperation(session));
        owner->kickOffImports();
    });
    controller->kickOffImports();
    return true;
}

// The exports' workers: a caller's export never waits for the main thread, nor it for them.
QThreadPool& exportPool()
{
    // The pool is created on first use and never deleted: a QThreadPool's destructor waits for its
    // running tasks, which would hold up the program's exit behind an export.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        made->setObjectName(QStringLiteral("scripting export"));
        return made;
    }();
    return *pool;
}

// Runs on a pool thread and returns the answer for the caller to send. The result is written
// first, to the descriptor or the path when one was given, and only then is the form of the answer
// chosen by size. A small export is therefore returned as text even when it was written to a file
// as well.
QDBusMessage exportOnWorker(const QDBusMessage& call, const QBExportCommand::Plan& plan,
                            const std::shared_ptr<PersistentStoreCoordinator>& coordinator,
                            const std::optional<QDBusUnixFileDescriptor>& descriptor, const QString& path)
{
    const auto refuse = [&call](const QString& text) { return call.createErrorReply(QBScriptingBus::errorName, text); };
    auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setName(QStringLiteral("scripting export"));
    context->setNotificationCenter(nullptr);
    context->setPersistentStoreCoordinator(coordinator);
    const Result<QByteArray> exported = QBExportCommand::serialise(plan, *context);
    // The bytes are complete, so the context is let go before the writing, which can take long on
    // a slow disk or a pipe.
    context.reset();
    if (!exported)
        return refuse(exported.error().message);
    const QByteArray& data = *exported;

    QString written;
    if (descriptor) {
        // fsync() reports EINVAL or EROFS for descriptors that cannot be synchronised, such as a
        // pipe or a socket. The data has been written by then, so these two do not count as
        // failures, while others, such as a full disk, do.
        if (!writeAllToDescriptor(descriptor->fileDescriptor(), data.constData(), data.size()) ||
            (::fsync(descriptor->fileDescriptor()) != 0 && errno != EINVAL && errno != EROFS))
            return refuse(lc(QStringLiteral("Cannot write the file: %1")).arg(QString::fromLocal8Bit(std::strerror(errno))));
        written = lc(QStringLiteral("the file"));
    } else if (!path.isEmpty()) {
        // The new content replaces the file as a whole, so a failed write does not leave half an
        // export under the caller's name.
        if (const Result<void> saved = writeFileAtomically(path, data); !saved)
            return refuse(lc(QStringLiteral("Cannot write %1: %2")).arg(path, saved.error().message));
        written = path;
    }
    // With a file given, a large result is answered by its size and place. Without one, there is
    // nowhere for it to go and the call is refused.
    if (data.size() > QBScriptingBus::maximumAnswerSize) {
        if (written.isEmpty())
            return refuse(lc(QStringLiteral("The export is %1 bytes, too large for an answer; pass \"file\" to have it written.")).arg(data.size()));
        return call.createReply(lc(QStringLiteral("Wrote %1 bytes to %2.")).arg(data.size()).arg(written));
    }
    return call.createReply(QString::fromUtf8(data));
}

}  // namespace

QBScriptingBus::QBScriptingBus(QObject* busObject) : QDBusAbstractAdaptor(busObject)
{
    // context() dereferences the same cast without a test, so the object this adaptor sits on must
    // also derive from QDBusContext.
    Q_ASSERT(dynamic_cast<QDBusContext*>(busObject));
    // Only the calls of this interface are exported, never its other signals or properties.
    setAutoRelaySignals(false);
}

QBScriptingBus::~QBScriptingBus() = default;

// Qt sets the context of a call on the adaptor's parent, not on the adaptor. QDBusContext is no
// QObject, hence dynamic_cast instead of qobject_cast.
QDBusContext& QBScriptingBus::context() const
{
    return *dynamic_cast<QDBusContext*>(parent());
}

void QBScriptingBus::setReady()
{
    if (m_ready)
        return;
    // Set before the waiting calls run, so that a call arriving during one of them is served
    // directly and not added to a list nobody empties again. Taking the list out first also keeps
    // it unchanged while it is walked; the calls run in the order they came.
    m_ready = true;
    for (const auto& call : std::exchange(m_waiting, {}))
        call();
}

// Compares the process that owns the service name on this bus with `pid`. No connection, or a name
// without an owner, gives false.
bool QBScriptingBus::ownerIsProcess(qint64 pid, QDBusConnection connection)
{
    if (!connection.isConnected() || !connection.interface())
        return false;
    const QDBusReply<uint> owner = connection.interface()->servicePid(QStringLiteral("de.tavrolin.Vanteo"));
    return owner.isValid() && qint64(owner.value()) == pid;
}

// Must be called from within the D-Bus slot, while the call's message and connection are current.
// Only the user id decides about admission; the process id, executable and mount namespace are
// gathered for the log and for the later path checks. On false the error reply has been sent, and
// the slot's return value is ignored.
bool QBScriptingBus::admit(const char* method, Caller& caller)
{
    caller.service = message().service();
    QDBusConnectionInterface* bus = connection().interface();
    const QDBusReply<uint> uid = bus ? bus->serviceUid(caller.service) : QDBusReply<uint>();
    const QDBusReply<uint> pid = bus ? bus->servicePid(caller.service) : QDBusReply<uint>();
    if (pid.isValid()) {
        caller.pid = pid.value();
        caller.executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(caller.pid));
        // Unless both links can be read and are equal, the caller counts as seeing other files and
        // may not pass paths.
        const QString theirs = mountNamespaceOf(QString::number(caller.pid));
        const QString ours = mountNamespaceOf(QStringLiteral("self"));
        caller.sameMountNamespace = !theirs.isEmpty() && theirs == ours;
    }
    if (caller.executable.isEmpty())
        caller.executable = QStringLiteral("unknown");
    // A user id the bus cannot tell is refused like a foreign one.
    if (!uid.isValid() || uid.value() != ::getuid()) {
        logWarn(QStringLiteral("Scripting call %1 refused: caller %2 (%3) is another user"), QLatin1String(method), caller.service, caller.executable);
        sendErrorReply(QDBusError::AccessDenied, lc(QStringLiteral("Calls are accepted from the same user only.")));
        return false;
    }
    return true;
}

// `work` may run long after the slot has returned, so it must capture what it needs by value and
// use the message passed to it, not the current one.
void QBScriptingBus::serve(const QDBusMessage& message, const QDBusConnection& connection,
                           std::function<QDBusMessage(const QDBusMessage&)> work)
{
    // The answer is sent when the work has run: at once once the start-up is done, else then.
    setDelayedReply(true);
    // Message and connection are copied in because the call's context is gone by the time a
    // waiting call runs.
    auto run = [message, connection, work = std::move(work)] {
        // An empty message: the work answers later itself.
        if (const QDBusMessage answer = work(message); answer.type() != QDBusMessage::InvalidMessage)
            QDBusConnection(connection).send(answer);
    };
    if (m_ready)
        run();
    else
        m_waiting.append(std::move(run));
}

// The empty string returned here is never sent: serve() has marked the reply as delayed, or
// admit() has answered with an error.
QString QBScriptingBus::Export(const QVariantMap& args)
{
    Caller caller;
    if (!admit("Export", caller))
        return QString();
    logCaller("Export", caller.executable);
    serve(message(), connection(), [this, args, caller, bus = connection()](const QDBusMessage& call) {
        return runExport(call, bus, args, caller);
    });
    return QString();
}

// Checks everything that can be refused without reading the library's data, then starts the
// worker. Returns an error reply on refusal and an empty message once the worker has taken over
// the answer.
QDBusMessage QBScriptingBus::runExport(const QDBusMessage& call, const QDBusConnection& bus, const QVariantMap& args,
                                       const Caller& caller)
{
    const auto refuse = [&call](const QString& text) { return call.createErrorReply(errorName, text); };

    // The arguments are checked by their D-Bus types, never coerced.
    Value::Dictionary arguments;
    // `library`, `descriptor` and `path` stay out of `arguments`, because they are dealt with here
    // and are not part of the export command.
    QString library;
    std::optional<QDBusUnixFileDescriptor> descriptor;
    QString path;
    for (auto it = args.constBegin(); it != args.constEnd(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        if (key == QStringLiteral("paid") || key == QStringLiteral("confirmed") || key == QStringLiteral("mark")) {
            if (!holds<bool>(value))
                return refuse(lc(QStringLiteral("\"%1\" must be a boolean.")).arg(key));
            arguments.insert(key, Value(value.toBool()));
        } else if (key == QStringLiteral("entity") || key == QStringLiteral("dateType") || key == QStringLiteral("format") ||
                   key == QStringLiteral("library")) {
            if (!holds<QString>(value))
                return refuse(lc(QStringLiteral("\"%1\" must be a text.")).arg(key));
            // The entity is stored under the empty key, the command's unnamed argument: entity "X"
            // with paid true becomes {"": "X", "paid": true}.
            if (key == QStringLiteral("library"))
                library = value.toString();
            else
                arguments.insert(key == QStringLiteral("entity") ? QString() : key, Value(value.toString()));
        } else if (key == QStringLiteral("from") || key == QStringLiteral("to")) {
            // The second argument tells the parser whether this is the upper bound. A value that
            // is not a text is refused the same way as an unreadable date.
            const std::optional<QDateTime> bound =
                holds<QString>(value) ? VanteoCommandLine::parseBound(value.toString(), key == QStringLiteral("to")) : std::nullopt;
            if (!bound)
                return refuse(lc(QStringLiteral("\"%1\" must be an ISO-8601 day (2025-03-31) or date and time.")).arg(key));
            arguments.insert(key, Value(*bound));
        } else if (key == QStringLiteral("file")) {
            if (holds<QDBusUnixFileDescriptor>(value))
                descriptor = value.value<QDBusUnixFileDescriptor>();
            else if (holds<QString>(value))
                path = value.toString();
            else
                return refuse(lc(QStringLiteral("\"file\" must be an open file or a path.")));
        } else {
            return refuse(lc(QStringLiteral("Unknown argument \"%1\".")).arg(key));
        }
    }

    QString failure;
    const std::shared_ptr<QBBillvaneLibrary> open = meantLibrary(library, failure);
    if (!open)
        return refuse(failure);

    // Checked here as well as in the command, so that nothing is fetched for a refused call.
    const QString entity = arguments.value(QString()).stringValue(QStringLiteral("DocumentEntity"));
    if (!QBExportCommand::entityNames().contains(entity))
        return refuse(lc(QStringLiteral("Cannot export \"%1\": only documents, categories, contacts and tags can be exported.")).arg(entity));
    const QString dateType = arguments.value(QStringLiteral("dateType")).stringValue(QStringLiteral("date"));
    if (!QBExportCommand::dateTypes().contains(dateType))
        return refuse(lc(QStringLiteral("Unknown date attribute \"%1\"; use one of: %2."))
                          .arg(dateType, QBExportCommand::dateTypes().join(QStringLiteral(", "))));

    // O_RDWR and O_WRONLY both pass. An invalid descriptor gets -1 without asking the system, and
    // a closed one makes fcntl() return -1.
    if (descriptor) {
        const int fd = descriptor->fileDescriptor();
        const int flags = descriptor->isValid() ? ::fcntl(fd, F_GETFL) : -1;
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return refuse(lc(QStringLiteral("\"file\" must be a file opened for writing.")));
    } else if (args.contains(QStringLiteral("file"))) {
        // The test is on the argument's presence, not on `path`: an empty text for "file" is
        // refused as not absolute instead of being taken for "no file given".
        if (const QString refused = refusedPath(path, caller.sameMountNamespace, open->fileURL()); !refused.isEmpty())
            return refuse(refused);
    }

    // What the export reads is settled here; the fetch, the serialising and the writing run on a
    // worker, on a context of its own over the store (it sees what is saved), so the window never
    // waits on a caller.
    const Result<QBExportCommand::Plan> planned = QBExportCommand(arguments).plan();
    if (!planned)
        return refuse(planned.error().message);
    // Shared with the worker, so the store's coordinator stays alive even if the library is closed
    // before the export ends.
    const std::shared_ptr<PersistentStoreCoordinator> coordinator = open->moc()->persistentStoreCoordinator();
    if (!coordinator)
        return refuse(lc(QStringLiteral("No library is open.")));
    // Everything is captured by value, as this method returns before the worker ends. The copied
    // QDBusUnixFileDescriptor keeps the caller's file open until the task is gone.
    exportPool().start([call, bus, plan = *planned, coordinator, descriptor, path] {
        QDBusConnection(bus).send(exportOnWorker(call, plan, coordinator, descriptor, path));
    });
    // Tells serve() to send nothing, or the caller would get a second answer besides the worker's.
    return QDBusMessage();
}

// Takes a single value, by default an address. An empty value becomes an empty list, which
// runImport() answers with the description alone.
QString QBScriptingBus::Import(const QString& value, const QString& type)
{
    Caller caller;
    if (!admit("Import", caller))
        return QString();
    logCaller("Import", caller.executable);
    serve(message(), connection(), [this, value, type, caller](const QDBusMessage& call) {
        return runImport(call, value.isEmpty() ? QStringList() : QStringList{value}, type, false, QString(), caller);
    });
    return QString();
}

// Takes a list, by default with each item's kind found out on its own. Unlike with Import, a
// file's path is passed on here without testing that it names a plain file.
QString QBScriptingBus::ImportItems(const QStringList& items, const QString& type)
{
    Caller caller;
    if (!admit("ImportItems", caller))
        return QString();
    logCaller("Import", caller.executable);
    serve(message(), connection(), [this, items, type, caller](const QDBusMessage& call) {
        return runImport(call, items, type, true, QString(), caller);
    });
    return QString();
}

// Turns the values into the arguments of NSImportCommand and queues what it prepares. The loop
// only collects, so one refused value refuses the whole call with nothing queued. A successful
// answer is the description of the arguments, not the outcome of the import.
QDBusMessage QBScriptingBus::runImport(const QDBusMessage& call, const QStringList& values, const QString& requestedType,
                                       bool items, const QString& library, const Caller& caller)
{
    const auto refuse = [&call](const QString& text) { return call.createErrorReply(errorName, text); };
    const QString type = requestedType.isEmpty() ? (items ? QStringLiteral("auto") : QStringLiteral("url")) : requestedType;
    const bool content = type == QStringLiteral("json") || type == QStringLiteral("mail") || type == QStringLiteral("html");

    // The arguments as the answer and the log describe them: content by its type and length only.
    QStringList shown;
    // Summed over all values, so the limit holds for the call as a whole and not for each item.
    qint64 total = 0;
    for (const QString& value : values) {
        total += value.size();
        shown.append(content ? lc(QStringLiteral("<%1 characters>")).arg(value.size()) : value);
    }
    const QString description = QStringLiteral("type=%1 value=%2").arg(type, shown.join(QStringLiteral(", ")));
    logInfo(QStringLiteral("Import Script: %1"), description);
    if (total > maximumImportSize)
        return refuse(lc(QStringLiteral("The value is larger than 50 MiB.")));
    if (values.isEmpty())
        return call.createReply(description);

    // What NSImportCommand is to import, checked by the rules of a value from outside.
    Value::Array accepted;
    // The type the command is told, which can differ from the requested one: a file address sent
    // to Import with type "url" ends up as "path".
    QString readType = type;
    QByteArray standardInput;
    const auto checkPath = [&](const QString& path) -> QString {
        if (!caller.sameMountNamespace)
            return lc(QStringLiteral("Paths are accepted only from programs that see the same files."));
        if (!QDir::isAbsolutePath(path))
            return lc(QStringLiteral("The path must be absolute."));
        return QString();
    };
    for (const QString& value : values) {
        // "-" is the mark this method puts in itself for text passed as standard input, so an item
        // may not bring its own.
        if (items && value == QStringLiteral("-"))
            return refuse(lc(QStringLiteral("Send the standard input's text itself.")));
        if (type == QStringLiteral("url") || type == QStringLiteral("auto") || type == QStringLiteral("path")) {
            // With "auto", "/tmp/a.pdf" has no scheme and is a path, while a value starting with
            // "https:" is an address. With "url" everything is an address, so "/tmp/a.pdf" is
            // refused there for lacking http or https. With "path" nothing is, so even a file
            // address is refused as not absolute.
            const QUrl url(value, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            const bool isUrl = type == QStringLiteral("url") || (type == QStringLiteral("auto") && url.isValid() && !scheme.isEmpty() &&
                                                               !value.startsWith(QLatin1Char('/')));
            QString path;
            if (isUrl && url.isLocalFile()) {
                path = url.toLocalFile();
            } else if (isUrl) {
                if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
                    return refuse(lc(QStringLiteral("Only http and https addresses can be imported.")));
                // Comes after the scheme test, so the host belongs to an http or https address;
                // one without a host is refused here too.
                if (isLoopbackHost(url.host()))
                    return refuse(lc(QStringLiteral("Addresses of this machine are not imported.")));
                accepted.append(Value(url.toString()));
                // A list can mix addresses and paths, so its type is passed on unchanged; a single
                // value gets the kind it turned out to be.
                readType = items ? type : QStringLiteral("url");
                continue;
            } else {
                path = value;
            }
            if (const QString refused = checkPath(path); !refused.isEmpty())
                return refuse(refused);
            // A script's path names one file; a folder imports nothing.
            if (!items && !QFileInfo(path).isFile())
                continue;
            accepted.append(Value(path));
            if (!items)
                readType = QStringLiteral("path");
        } else if (content) {
            // The command line sends its files' paths (absolute) and its standard input's text.
            if (items && type != QStringLiteral("json") && value.startsWith(QLatin1Char('/'))) {
                // A leading slash marks a path only for mail and html. JSON text cannot start with
                // a slash, so json items are taken as content.
                if (const QString refused = checkPath(value); !refused.isEmpty())
                    return refuse(refused);
                accepted.append(Value(value));
            } else {
                // Content travels as the standard input of the command.
                standardInput = value.toUtf8();
                accepted.append(Value(QStringLiteral("-")));
            }
        } else {
            // An unknown type is no error: the caller gets the description back and nothing is
            // queued.
            return call.createReply(description);
        }
    }

    QString failure;
    const std::shared_ptr<QBBillvaneLibrary> open = meantLibrary(library, failure);
    if (!open && !library.isEmpty() && firstOpenLibrary())
        return refuse(failure);
    // Other than for an export, a missing library is a normal answer with a note added to the
    // description.
    if (!open)
        return call.createReply(description + QLatin1Char('\n') + lc(QStringLiteral("No library is open; nothing was queued.")));
    // Even a value that imports nothing (a folder) ends with the session's notice, "0 receipts".
    Value::Dictionary arguments;
    arguments.insert(QString(), Value(accepted));
    arguments.insert(QStringLiteral("type"), Value(readType));
    // The command gets its standard input from this function, which hands back the text kept
    // above, instead of reading the program's own input.
    const NSImportCommand::Prepared prepared = NSImportCommand(arguments, [standardInput] { return standardInput; }).prepare();
    // False also when the library takes no imports, which the caller is told in the same words.
    if (!queueImport(open, prepared))
        return call.createReply(description + QLatin1Char('\n') + lc(QStringLiteral("No library is open; nothing was queued.")));
    return call.createReply(description);
}
