#pragma once

// Our crash and error reporter: it keeps the last breadcrumbs, queues events and sends each one
// that its before-send filter passes as one JSON document in an HTTPS POST to its endpoint.
//
// The endpoint is a URL whose user part is the project's key ("https://<key>@host/path"); the key
// travels in the "X-Vanteo-Reporter-Key" header, never in the address or a log line. Plain http is
// taken only for a loopback host (tests). Each request has a time-out and a size cap; a failed
// send is logged at the warning level, never as an error, which would make a new event.
//
// A reporter thread runs the filter for one event at a time (the filter may wait for the user's
// answer); at most `maxWaiting` events wait behind it, later ones are dropped with an info line.
// captureEvent() and addBreadcrumb() return at once and may be called from any thread.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

struct VelCrashEvent {
    QString eventID;   // 32 hexadecimal digits
    QDateTime time;
    QString level;     // "error", "warning", "info"
    QString message;   // the formatted message; empty for a crash of the previous run
    QByteArray crashText;  // the text of a crash file
    QString crashFile;     // its path, set aside once the filter has seen the event
    QJsonArray breadcrumbs;
    // Filled in by the reporter when it is queued.
    QString release;
    QString environment;
    QString userID;
    QJsonObject tags;

    // The document the reporter sends.
    QJsonObject toJson() const;
};

class VelCrashReporter {
public:
    // Runs on the reporter thread; true sends the event (which it may change), false drops it.
    using BeforeSend = std::function<bool(VelCrashEvent& event)>;
    // Told on the reporter thread once an event's filter ran (sent, dropped or failed).
    using Finished = std::function<void(const VelCrashEvent& event, bool sent)>;

    struct Options {
        QString dsn;
        QString release;
        QString environment;
        QString userID;
        QJsonObject tags;
        BeforeSend beforeSend;
        Finished finished;
        int timeoutMilliseconds = 30000;
        qint64 maxRequestBytes = 1024 * 1024;
    };

    static constexpr int maxBreadcrumbs = 100;
    static constexpr int maxWaiting = 20;

    VelCrashReporter();
    ~VelCrashReporter();
    VelCrashReporter(const VelCrashReporter&) = delete;
    VelCrashReporter& operator=(const VelCrashReporter&) = delete;

    // Starts the reporter thread. False (and nothing is ever queued) for an empty or unusable
    // endpoint.
    bool start(Options options);
    bool isStarted() const;
    // Ends the thread, waiting at most this long for the event in hand; waiting ones are dropped.
    void stop(int waitMilliseconds = 2000);

    void addBreadcrumb(const QString& level, const QString& category, const QString& message, const QString& file);
    QJsonArray breadcrumbs() const;
    // Queues an event; false when it was not queued (not started, or too many waiting).
    bool captureEvent(const QString& level, const QString& message, const QByteArray& crashText = {},
                      const QString& crashFile = {});
    // Waits until nothing is queued or in hand (tests); false on the time-out.
    bool waitUntilIdle(int milliseconds) const;

    // The address an endpoint posts to (its user part removed) and its key; an empty address
    // for an endpoint that is not https, or http on a host other than a loopback one.
    static QUrl postAddress(const QString& dsn);
    static QString keyOf(const QString& dsn);
    static bool isLoopbackHost(const QString& host);

private:
    void run();
    bool send(const VelCrashEvent& event, QString& failure) const;

    struct Shared;
    std::shared_ptr<Shared> m;
    QThread* m_thread = nullptr;
};
