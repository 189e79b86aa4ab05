#pragma once

// Update checks on a signed feed. The updater only tells of a new version: it fetches a small
// JSON feed and its detached Ed25519 signature, and when a verified feed names a larger build it
// shows the version, its notes as plain text and offers the download page. Nothing is
// downloaded or run.
//
// Feed: {"version": "1.4", "build": 140, "date": "2026-12-01", "notes": "…", "page": "https://…"}
// at the feed address; the base64 text of its 64-byte signature at the same path plus ".sig",
// with the same query. Each request carries only "rn" (the release text) and, when the user
// default "cid" holds a text, "cid"; the release text is also the user agent.
//
// Automatic checks (at start when the last one is a day old, then daily, and the first-launch
// check) run only once the user agreed: the first of them asks, naming the feed's host and what
// is sent, and the answer is kept under "UpdaterAutomaticChecks". Checks the user starts need no
// question. Nothing is shown before the first library or first-launch window of the run.

#include "app/shell/QBShellServices.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QBUserDefaults;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWidget;

namespace UpdaterKey {
inline const QString automaticChecks = QStringLiteral("UpdaterAutomaticChecks");
inline const QString lastCheck = QStringLiteral("UpdaterLastCheck");
}  // namespace UpdaterKey

// What a verified feed tells.
struct UpdateInfo {
    QString version;
    qint64 build = 0;
    QString date;
    QString notes;
    QUrl page;
};

// How a check ended.
enum class UpdateOutcome { UpToDate, NewVersion, NoConnection, NotVerified };

// The windows the updater shows; the widget one by default, a recording one in tests.
class UpdaterPresenter {
public:
    virtual ~UpdaterPresenter() = default;
    // The consent question; `done` gets whether automatic checks are allowed, nothing when the
    // question went without an answer (its window closed, the program quit).
    virtual void askConsent(QWidget* window, const QString& host, std::function<void(std::optional<bool>)> done) = 0;
    virtual void showProgress(QWidget* window) = 0;
    virtual void hideProgress() = 0;
    // One result; `done` runs when the user closed it.
    virtual void showResult(QWidget* window, UpdateOutcome outcome, const UpdateInfo& info,
                            std::function<void()> done) = 0;
};

class Updater : public QObject, public QBUpdaterServices {
    Q_OBJECT
public:
    struct Config {
        // The running build: its identifier, short version ("1.4", "1.5b2" for a beta) and
        // build number.
        QString bundleIdentifier;
        QString shortVersion;
        qint64 build = 0;
        // Base64 text of the 32-byte Ed25519 public key; empty: nothing verifies.
        QString publicKey;
        std::shared_ptr<QBUserDefaults> defaults;
        std::function<QDateTime()> clock;
        // The first library or first-launch window, when one is on screen.
        std::function<QWidget*()> windowFinder;
        std::shared_ptr<UpdaterPresenter> presenter;
        int timeoutMs = 15000;
        qint64 maxBytes = 256 * 1024;
        qint64 intervalSeconds = 24 * 60 * 60;
    };

    explicit Updater(Config config, QObject* parent = nullptr);
    ~Updater() override;

    // The one updater src/app made (none before); tests make their own.
    static Updater* shared();
    static void setShared(Updater* updater);

    // The release text of the running build (VelRelease::releaseText of its short version and
    // build number).
    QString releaseText() const;
    bool isBetaBuild() const;

    void setupWithUrl(const QUrl& feed, const QUrl& betaFeed) override;
    void checkForUpdatesInBackground() override;

    QUrl updateURL() const { return m_updateURL; }
    QUrl updateBetaURL() const { return m_updateBetaURL; }
    // The feed the last set-up or check chose.
    QUrl feedURL() const { return m_feedURL; }
    // Whether a feed is set; without one the menu hides its update items.
    bool hasFeed() const { return m_updateURL.isValid() && !m_updateURL.isEmpty(); }
    // The query items each request carries.
    std::vector<std::pair<QString, QString>> feedParameters() const;

    // Tells the updater that a window is on screen (the shell calls it; it also looks itself).
    void windowAppeared();

    // Whether a request is under way.
    bool isChecking() const;

    // Verifies a detached Ed25519 signature (base64 text, white space ignored) of `data`.
    static bool verifySignature(const QByteArray& data, const QByteArray& signatureText, const QString& publicKey);
    // The feed's values, or nothing when it is no valid feed.
    static std::optional<UpdateInfo> parseFeed(const QByteArray& data);
    // Whether the updater may fetch from this address: https, or http to a loopback host.
    static bool isAllowedAddress(const QUrl& url);

public slots:
    // The menu's "Check for Updates…": the release feed, the beta feed in a beta build.
    void qzCheckForUpdates() override;
    // The menu's "Check for Beta Updates…": the beta feed for this one check.
    void qzCheckForBetaUpdates();
    void check(bool beta);

signals:
    // A check ended (tests and the menu's state).
    void checkFinished(UpdateOutcome outcome);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Kind { Background, User, AfterCrash };
    struct Pending {
        bool background = false;  // a background check waits
        bool interactive = false;  // a check with a window waits
    };

    void automaticCheck(Kind kind);
    void startCheck(Kind kind);
    void request(const QUrl& url, std::function<void(QNetworkReply*, bool oversized)> done);
    void feedArrived(QNetworkReply* reply, bool oversized);
    void signatureArrived(const QByteArray& feed, QNetworkReply* reply, bool oversized);
    void finish(UpdateOutcome outcome, const UpdateInfo& info = {});
    void present();
    QWidget* window();
    bool consentKnown() const;
    bool consentGiven() const;
    bool lastCheckDue() const;
    QUrl withParameters(const QUrl& url) const;

    Config m_config;
    QUrl m_updateURL;
    QUrl m_updateBetaURL;
    QUrl m_feedURL;
    QNetworkAccessManager* m_network = nullptr;
    QTimer* m_timer = nullptr;
    QPointer<QNetworkReply> m_reply;
    // What the running check shows: nothing but a new version (background), or everything.
    bool m_runningInteractive = false;
    bool m_windowSeen = false;
    bool m_askingConsent = false;
    bool m_waitingForConsent = false;
    bool m_afterCrashWaiting = false;
    // Results that wait for a window.
    std::vector<std::function<void(QWidget*)>> m_waitingForWindow;
};
