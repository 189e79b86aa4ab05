/*
 * Moves events from the threads that capture them to one worker thread that filters and posts
 * them. Callers append to a queue in a state block guarded by one mutex; the worker takes the
 * front event, runs the filter, posts what passes and tells the finished callback, all with the
 * mutex released, so a slow answer or network never blocks a capture. One condition variable
 * carries both signals: work or stop for the worker, and idle for waitUntilIdle(). start() must
 * succeed before an event is queued, while breadcrumbs are kept at any time.
 */
#include "app/crash/VelCrashReporter.h"

#include "platform/foundation/VelLogger.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <chrono>

// Owned jointly by the reporter and by a local copy in run(), so the worker can still lock the
// mutex after stop() has given up waiting for it. Options, address and key are filled in by
// start() before the worker exists and are read there without the lock, so nothing may change them
// while it runs. busy marks an event that has left the queue but is not finished.
struct VelCrashReporter::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Options options;
    QUrl address;
    QString key;
    bool started = false;
    bool stopping = false;
    bool busy = false;
    std::deque<VelCrashEvent> queue;
    std::deque<QJsonObject> breadcrumbs;
};

QJsonObject VelCrashEvent::toJson() const
{
    QJsonObject json{
        {QStringLiteral("event_id"), eventID},
        {QStringLiteral("timestamp"), time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("level"), level},
        {QStringLiteral("message"), message},
        {QStringLiteral("release"), release},
        {QStringLiteral("environment"), environment},
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), userID}}},
        {QStringLiteral("breadcrumbs"), breadcrumbs},
    };
    // Tags and crash text are left out when empty. The path in crashFile never goes into the
    // document.
    if (!tags.isEmpty())
        json.insert(QStringLiteral("tags"), tags);
    if (!crashText.isEmpty())
        json.insert(QStringLiteral("crash"), QString::fromUtf8(crashText));
    return json;
}

VelCrashReporter::VelCrashReporter() : m(std::make_shared<Shared>()) {}

VelCrashReporter::~VelCrashReporter()
{
    stop(2000);
}

bool VelCrashReporter::isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl VelCrashReporter::postAddress(const QString& dsn)
{
    QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackHost(url.host())))
        return QUrl();
    // Removes user name and password together, so the key cannot travel with the address; start()
    // reads it from the original text through keyOf().
    url.setUserInfo(QString());
    return url;
}

QString VelCrashReporter::keyOf(const QString& dsn)
{
    return QUrl(dsn.trimmed()).userName();
}

bool VelCrashReporter::start(Options options)
{
    const QUrl address = postAddress(options.dsn);
    if (address.isEmpty())
        return false;
    {
        std::lock_guard lock(m->mutex);
        // A second start() reports success but ignores its new options; the running ones stay
        // until stop().
        if (m->started)
            return true;
        m->address = address;
        m->key = keyOf(options.dsn);
        // Moved last, because keyOf() above still reads options.dsn.
        m->options = std::move(options);
        m->started = true;
        m->stopping = false;
    }
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("reporter"));
    m_thread->start();
    return true;
}

bool VelCrashReporter::isStarted() const
{
    std::lock_guard lock(m->mutex);
    return m->started && !m->stopping;
}

void VelCrashReporter::stop(int waitMilliseconds)
{
    {
        std::lock_guard lock(m->mutex);
        if (!m->started)
            return;
        m->stopping = true;
        // Events cleared here never reach the filter or the finished callback.
        m->queue.clear();
    }
    m->changed.notify_all();
    if (m_thread) {
        if (!m_thread->wait(QDeadlineTimer(waitMilliseconds))) {
            // The event in hand waits for an answer that will not come: the thread keeps the
            // shared state alive and ends once it has it; nothing more is sent.
            QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
            m_thread = nullptr;
        } else {
            delete m_thread;
            m_thread = nullptr;
        }
    }
    std::lock_guard lock(m->mutex);
    // Reset only after the wait; until then captureEvent() refuses events because stopping is set.
    // A further stop(), such as the destructor's, then returns at once.
    m->started = false;
}

void VelCrashReporter::addBreadcrumb(const QString& level, const QString& category, const QString& message,
                                     const QString& file)
{
    QJsonObject crumb{
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("level"), level},
        {QStringLiteral("category"), category},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("file"), file}}},
    };
    std::lock_guard lock(m->mutex);
    m->breadcrumbs.push_back(std::move(crumb));
    while (m->breadcrumbs.size() > size_t(maxBreadcrumbs))
        m->breadcrumbs.pop_front();
}

QJsonArray VelCrashReporter::breadcrumbs() const
{
    std::lock_guard lock(m->mutex);
    QJsonArray out;
    for (const QJsonObject& crumb : m->breadcrumbs)
        out.append(crumb);
    return out;
}

bool VelCrashReporter::captureEvent(const QString& level, const QString& message, const QByteArray& crashText,
                                    const QString& crashFile)
{
    bool dropped = false;
    {
        std::lock_guard lock(m->mutex);
        if (!m->started || m->stopping)
            return false;
        // The event in hand has already left the queue, so with a limit of 20 up to 21 events can
        // be unfinished at once.
        if (m->queue.size() >= size_t(maxWaiting)) {
            dropped = true;
        } else {
            VelCrashEvent event;
            event.eventID = QUuid::createUuid().toString(QUuid::Id128);
            event.time = QDateTime::currentDateTimeUtc();
            event.level = level;
            event.message = message;
            event.crashText = crashText;
            event.crashFile = crashFile;
            event.release = m->options.release;
            event.environment = m->options.environment;
            event.userID = m->options.userID;
            event.tags = m->options.tags;
            // Copies the breadcrumbs as they are now; lines logged while the event waits do not
            // appear in it.
            for (const QJsonObject& crumb : m->breadcrumbs)
                event.breadcrumbs.append(crumb);
            m->queue.push_back(std::move(event));
        }
    }
    // Logged outside the lock: the line comes back as a breadcrumb.
    if (dropped) {
        logInfo(QStringLiteral("A report was dropped: %1 wait already"), maxWaiting);
        return false;
    }
    m->changed.notify_all();
    return true;
}

bool VelCrashReporter::waitUntilIdle(int milliseconds) const
{
    std::unique_lock lock(m->mutex);
    // Returns the condition's value at the time-out, and true at once when nothing was ever
    // queued.
    return m->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return m->queue.empty() && !m->busy; });
}

void VelCrashReporter::run()
{
    const std::shared_ptr<Shared> shared = m;
    for (;;) {
        VelCrashEvent event;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            // Checked before the queue, so a stop wins over waiting events.
            if (shared->stopping)
                break;
            event = std::move(shared->queue.front());
            shared->queue.pop_front();
            // Set under the same lock as the pop; otherwise waitUntilIdle() could see an empty
            // queue and no busy mark while this event is still to be sent.
            shared->busy = true;
        }
        const Options& options = shared->options;
        bool sent = false;
        bool pass = false;
        try {
            // A missing filter passes everything; one that throws counts as a refusal, so the
            // exception does not leave the thread and end the process.
            pass = !options.beforeSend || options.beforeSend(event);
        } catch (...) {
            pass = false;
        }
        bool stopping = false;
        {
            std::lock_guard lock(shared->mutex);
            // Read again because the filter may have waited long: an event approved after stop()
            // began is not posted.
            stopping = shared->stopping;
        }
        if (pass && !stopping) {
            QString failure;
            sent = send(event, failure);
            if (!sent)
                logWarn(QStringLiteral("The report %1 was not sent: %2"), event.eventID, failure);
        }
        // Runs before busy is cleared, so waitUntilIdle() returns only once the callback is done.
        // Refused events come here too, with sent false.
        if (options.finished)
            options.finished(event, sent);
        {
            std::lock_guard lock(shared->mutex);
            shared->busy = false;
        }
        shared->changed.notify_all();
    }
    std::lock_guard lock(shared->mutex);
    shared->busy = false;
    shared->changed.notify_all();
}

bool VelCrashReporter::send(const VelCrashEvent& event, QString& failure) const
{
    QJsonObject json = event.toJson();
    QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // Over the cap: the oldest breadcrumbs go first, then the crash text is cut.
    QJsonArray crumbs = event.breadcrumbs;
    // Drops one breadcrumb per round and serialises again, so as many recent ones as fit are kept.
    while (body.size() > m->options.maxRequestBytes && !crumbs.isEmpty()) {
        crumbs.removeFirst();
        json.insert(QStringLiteral("breadcrumbs"), crumbs);
        body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    }
    if (body.size() > m->options.maxRequestBytes && json.contains(QStringLiteral("crash"))) {
        // Half the cap leaves room for the other fields and for JSON escapes: by default 524,288
        // of 1,048,576 bytes. Text that escaping still swells past the cap fails the check below.
        const QByteArray crash = event.crashText.left(int(m->options.maxRequestBytes / 2));
        json.insert(QStringLiteral("crash"), QString::fromUtf8(crash));
        body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    }
    if (body.size() > m->options.maxRequestBytes) {
        failure = QStringLiteral("the report is too large");
        return false;
    }
    // Created here because Qt network objects belong to the thread that uses them, and this one
    // has no event loop except the local one below.
    QNetworkAccessManager network;
    QNetworkRequest request(m->address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, event.release);
    request.setRawHeader("X-Vanteo-Reporter-Key", m->key.toUtf8());
    // Redirects are not followed, so report and key go to the configured host only; a 302 fails
    // the status check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m->options.timeoutMilliseconds);
    QNetworkReply* reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Answers are short; a large one is not read.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > 64 * 1024)
            reply->abort();
    });
    // The transfer time-out restarts whenever bytes move; this timer limits the whole exchange, to
    // 31 seconds by default. abort() emits finished, which ends the loop.
    QTimer::singleShot(m->options.timeoutMilliseconds + 1000, &loop, [reply] { reply->abort(); });
    // A reply that finished already would not signal again, and exec() would then not be ended by
    // it.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!ok)
        failure = reply->error() != QNetworkReply::NoError ? reply->errorString() : QStringLiteral("HTTP status %1").arg(status);
    // Deleted directly, since no event loop runs here after exec() to carry out a deleteLater().
    delete reply;
    return ok;
}
