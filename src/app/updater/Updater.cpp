/*
 * Fetches an update feed, then its signature, verifies the bytes before parsing them and reports
 * an UpdateOutcome. Automatic checks pass through automaticCheck, which holds them until consent
 * is stored; checks the user starts go from check straight to startCheck. From there request,
 * feedArrived and signatureArrived run in turn, and finish closes the check. Windows are queued in
 * m_waitingForWindow and shown by present, at once if a window exists or later through the event
 * filter. m_reply marks a running check, so one runs at a time, and m_feedURL must be chosen
 * before startCheck reads it.
 */
#include "app/updater/Updater.h"

#include "app/crash/VelRelease.h"
#include "app/updater/UpdaterWindows.h"
#include "model/QBUserDefaultsSetup.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"

#include <QApplication>
#include <QEvent>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>

#include <openssl/evp.h>

#include <atomic>

namespace {

std::atomic<Updater*> sharedUpdater{nullptr};

QString urlText(const QUrl& url)
{
    return url.isEmpty() ? QStringLiteral("nil") : url.toString(QUrl::FullyEncoded);
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

Updater::Updater(Config config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_network(new QNetworkAccessManager(this)), m_timer(new QTimer(this))
{
    // A missing presenter or clock gets a default here, so later code calls both without a null
    // check.
    if (!m_config.presenter)
        m_config.presenter = std::make_shared<UpdaterWindows>();
    if (!m_config.clock)
        m_config.clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Update information is never kept: no disk cache, no cookies.
    m_network->setCache(nullptr);
    logInfo(QStringLiteral("Updater: %1 beta: %2"), releaseText(), isBetaBuild() ? QStringLiteral("true") : QStringLiteral("false"));
    // The period is kept between one second and the largest int, since QTimer takes int
    // milliseconds. The default of 86400 seconds gives 86400000 ms.
    const qint64 intervalMs = std::max<qint64>(1000, m_config.intervalSeconds * 1000);
    m_timer->setInterval(int(std::min<qint64>(intervalMs, std::numeric_limits<int>::max())));
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A tick alone is not enough: a check the user started in the meantime also moved the
        // stored time, and then this tick does nothing.
        if (lastCheckDue())
            automaticCheck(Kind::Background);
    });
    // The filter sits on the application because the updater does not know in advance which window
    // will appear first.
    if (qApp)
        qApp->installEventFilter(this);
}

Updater::~Updater()
{
    if (qApp)
        qApp->removeEventFilter(this);
    if (m_reply) {
        // Disconnecting comes first: abort emits finished at once, which would otherwise run the
        // reply handlers on an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    Updater* self = this;
    // The shared pointer is cleared only if it still names this updater, so destroying one
    // instance leaves another registered one in place.
    sharedUpdater.compare_exchange_strong(self, nullptr);
}

Updater* Updater::shared()
{
    return sharedUpdater.load();
}

void Updater::setShared(Updater* updater)
{
    sharedUpdater.store(updater);
}

QString Updater::releaseText() const
{
    return VelRelease::releaseText(m_config.shortVersion, m_config.build);
}

bool Updater::isBetaBuild() const
{
    // A lower-case "b" anywhere in the short version marks a beta: "1.5b2" is one, "1.4" is not.
    return m_config.shortVersion.contains(QLatin1Char('b'));
}

bool Updater::isChecking() const
{
    return !m_reply.isNull();
}

// --- Feeds -------------------------------------------------------------------------------------

void Updater::setupWithUrl(const QUrl& feed, const QUrl& betaFeed)
{
    m_updateURL = feed.isEmpty() ? QUrl() : feed;
    // Without a beta feed both addresses are the same, so beta builds and beta checks fall back to
    // the release feed.
    m_updateBetaURL = betaFeed.isEmpty() ? m_updateURL : betaFeed;
    logInfo(QStringLiteral("Update feeds: %1 %2"), urlText(m_updateURL), urlText(m_updateBetaURL));
    m_feedURL = isBetaBuild() ? m_updateBetaURL : m_updateURL;
    // The timer starts only with a release feed; a beta address alone does not count as a feed.
    if (!hasFeed())
        return;
    if (lastCheckDue())
        automaticCheck(Kind::Background);
    m_timer->start();
}

void Updater::checkForUpdatesInBackground()
{
    automaticCheck(Kind::Background);
}

void Updater::qzCheckForUpdates()
{
    // Before the first window of the run no menu exists: this is the start-up's check after a
    // crash, which is automatic and waits for the user's consent.
    if (!m_windowSeen && !window()) {
        automaticCheck(Kind::AfterCrash);
        return;
    }
    check(false);
}

void Updater::qzCheckForBetaUpdates()
{
    check(true);
}

void Updater::check(bool beta)
{
    // The beta feed serves a beta build as well as an explicit beta request: "1.4" with beta false
    // takes the release feed, "1.5b2" takes the beta feed either way.
    m_feedURL = (!beta && !isBetaBuild()) ? m_updateURL : m_updateBetaURL;
    VelLogger::shared().verbose(QStringLiteral("check for updates: ") + urlText(m_feedURL));
    startCheck(Kind::User);
}

std::vector<std::pair<QString, QString>> Updater::feedParameters() const
{
    std::vector<std::pair<QString, QString>> parameters{{QStringLiteral("rn"), releaseText()}};
    if (m_config.defaults) {
        const Value cid = m_config.defaults->objectForKey(QBDefaultsKey::cid);
        // A missing, empty or non-text value leaves the item out of the request altogether.
        if (cid.isString() && !cid.stringValue().isEmpty())
            parameters.emplace_back(QStringLiteral("cid"), cid.stringValue());
    }
    QStringList description;
    for (const auto& [key, value] : parameters)
        description.append(QStringLiteral("{key = %1; value = %2;}").arg(key, value));
    VelLogger::shared().verbose(QStringLiteral("feed URL: %1 feedParameters: (%2)")
                                    .arg(urlText(m_feedURL), description.join(QStringLiteral(", "))));
    return parameters;
}

QUrl Updater::withParameters(const QUrl& url) const
{
    QUrlQuery query;
    // Values are percent-encoded before they enter the query, so reserved characters stay part of
    // the value: "a&b" travels as "a%26b" instead of starting a new item.
    for (const auto& [key, value] : feedParameters())
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    QUrl out(url);
    // This replaces the whole query; nothing is lost, because startCheck refuses a feed address
    // that already has one.
    out.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return out;
}

bool Updater::isAllowedAddress(const QUrl& url)
{
    // An address with a user name or password is refused whatever its scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    return scheme == QStringLiteral("http") && isLoopbackHost(url.host());
}

// --- Consent -----------------------------------------------------------------------------------

bool Updater::consentKnown() const
{
    // A null value means the question was never answered, which differs from a stored false: the
    // first leads to asking, the second keeps automatic checks off.
    return m_config.defaults && !m_config.defaults->objectForKey(UpdaterKey::automaticChecks).isNull();
}

bool Updater::consentGiven() const
{
    return consentKnown() && m_config.defaults->boolForKey(UpdaterKey::automaticChecks);
}

// Due when no time is stored or the interval has passed: with 86400 seconds and a last check at
// 1000, a check is due from 87400 on.
bool Updater::lastCheckDue() const
{
    if (!m_config.defaults)
        return true;
    const Value last = m_config.defaults->objectForKey(UpdaterKey::lastCheck);
    if (last.isNull())
        return true;
    const qint64 now = m_config.clock().toSecsSinceEpoch();
    const qint64 then = last.integerValue(0);
    // A clock set back counts as due as well, so a wrong date never stops the checks.
    return now - then >= m_config.intervalSeconds || now < then;
}

// Decides by the stored answer: off ends here, on starts the check, and no answer sends nothing
// but queues the question. After a "yes" the question's callback calls this method again, now with
// the answer stored.
void Updater::automaticCheck(Kind kind)
{
    if (!hasFeed())
        return;
    if (consentKnown()) {
        if (!consentGiven()) {
            VelLogger::shared().verbose(QStringLiteral("Automatic update checks are off."));
            return;
        }
        // The check after a crash runs as a user check, so it shows progress and its result
        // whatever the outcome.
        if (kind == Kind::AfterCrash)
            check(false);
        else {
            // The feed is chosen anew because an earlier beta check may have left m_feedURL on the
            // beta feed.
            m_feedURL = isBetaBuild() ? m_updateBetaURL : m_updateURL;
            startCheck(kind);
        }
        return;
    }
    // Remembered separately, so that consent given later resumes the check with windows rather
    // than a silent background one.
    if (kind == Kind::AfterCrash)
        m_afterCrashWaiting = true;
    m_waitingForConsent = true;
    present();
}

// Shows whatever waits, the consent question first. Without a window it returns with all waiting
// state intact, so calling it again at any time is harmless to the queue.
void Updater::present()
{
    QWidget* target = window();
    if (!target)
        return;
    // m_askingConsent stops a second question while one is open; m_waitingForConsent stays set
    // until there is a real answer.
    if (m_waitingForConsent && !m_askingConsent) {
        m_askingConsent = true;
        logInfo(QStringLiteral("Asking whether to check for updates automatically"));
        const QString host = (isBetaBuild() ? m_updateBetaURL : m_updateURL).host();
        // The answer can arrive after the updater is gone, so the callback holds a guarded pointer
        // and checks it before touching any member.
        QPointer<Updater> self(this);
        m_config.presenter->askConsent(target, host, [self](std::optional<bool> answer) {
            if (!self)
                return;
            self->m_askingConsent = false;
            // Unanswered, nothing is stored and nothing checked: the next window asks again.
            if (!answer) {
                logInfo(QStringLiteral("The question about automatic update checks went unanswered"));
                return;
            }
            const bool allowed = *answer;
            self->m_waitingForConsent = false;
            if (self->m_config.defaults) {
                self->m_config.defaults->setBool(allowed, UpdaterKey::automaticChecks);
                self->m_config.defaults->synchronize();
            }
            logInfo(QStringLiteral("Automatic update checks: %1"), allowed ? QStringLiteral("on") : QStringLiteral("off"));
            if (!allowed) {
                self->m_afterCrashWaiting = false;
                return;
            }
            // The flag is read and cleared in one step, so a later consent round does not repeat
            // the after-crash check.
            const bool afterCrash = std::exchange(self->m_afterCrashWaiting, false);
            self->automaticCheck(afterCrash ? Kind::AfterCrash : Kind::Background);
        });
    }
    // The queue is emptied before its entries run: each runs once, and an entry that leads to new
    // queueing does not change the vector being walked.
    const auto waiting = std::exchange(m_waitingForWindow, {});
    for (const auto& show : waiting)
        show(target);
}

QWidget* Updater::window()
{
    QWidget* found = m_config.windowFinder ? m_config.windowFinder() : nullptr;
    // Set once and never cleared, so closing the window later does not make qzCheckForUpdates
    // treat the run as still starting up.
    if (found)
        m_windowSeen = true;
    return found;
}

void Updater::windowAppeared()
{
    present();
}

bool Updater::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the events of the application's objects, so the cheap tests on type and
    // waiting work come before the cast.
    if (event->type() == QEvent::Show && (m_waitingForConsent || !m_waitingForWindow.empty())) {
        // Only top-level widgets count. The zero timer lets the show event finish before the
        // window finder is asked; the event itself is passed on.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
            QTimer::singleShot(0, this, [this] { windowAppeared(); });
    }
    return QObject::eventFilter(watched, event);
}

// --- Checking ----------------------------------------------------------------------------------

void Updater::startCheck(Kind kind)
{
    const bool interactive = kind != Kind::Background;
    // A user check that meets a running background check turns it interactive, so its outcome is
    // shown even when there is no new version. No second request is sent.
    if (m_reply) {
        // One check at a time: this one joins the one under way.
        if (interactive && !m_runningInteractive) {
            m_runningInteractive = true;
            m_waitingForWindow.push_back([this](QWidget* target) {
                // The entry may run long after it was queued; without this test a progress window
                // could open for a check that has already ended.
                if (m_reply)
                    m_config.presenter->showProgress(target);
            });
            present();
        }
        return;
    }
    const QUrl feed = m_feedURL;
    if (feed.isEmpty())
        return;
    if (feed.hasQuery() || feed.hasFragment() || !isAllowedAddress(feed)) {
        logWarn(QStringLiteral("The update feed address is refused: %1"), urlText(feed));
        // finish reads and resets this flag, so it has to be set first for a refused address to be
        // shown to the user.
        m_runningInteractive = interactive;
        finish(UpdateOutcome::NoConnection);
        return;
    }
    if (m_config.defaults) {
        // The time is stored when the check starts, not when it succeeds, so a failed check also
        // waits a full interval before the next automatic one.
        m_config.defaults->setInteger(m_config.clock().toSecsSinceEpoch(), UpdaterKey::lastCheck);
        m_config.defaults->synchronize();
    }
    m_runningInteractive = interactive;
    if (interactive) {
        m_waitingForWindow.push_back([this](QWidget* target) {
            if (m_reply)
                m_config.presenter->showProgress(target);
        });
    }
    const QUrl feedRequest = withParameters(feed);
    request(feedRequest, [this](QNetworkReply* reply, bool oversized) { feedArrived(reply, oversized); });
    // Comes after request, which sets m_reply; called earlier, the queued progress entry would
    // find no reply and show nothing.
    if (interactive)
        present();
}

void Updater::request(const QUrl& url, std::function<void(QNetworkReply*, bool)> done)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Under this policy each redirect waits for redirectAllowed, which lets the handler below
    // apply the address rule to every hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(m_config.timeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, releaseText());
    QNetworkReply* reply = m_network->get(request);
    // The signature's reply takes over the feed's slot, so isChecking stays true across both
    // requests.
    m_reply = reply;
    // Shared by the progress and finished handlers, since abort alone would look like an ordinary
    // network error.
    auto oversized = std::make_shared<bool>(false);
    const qint64 maxBytes = m_config.maxBytes;
    connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl& target) {
        // A redirect target may be relative, so it is resolved against the current address before
        // the check.
        const QUrl resolved = reply->url().resolved(target);
        if (isAllowedAddress(resolved) && !resolved.hasFragment()) {
            emit reply->redirectAllowed();
        } else {
            logWarn(QStringLiteral("A redirect of the update feed is refused: %1"), urlText(resolved));
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, oversized, maxBytes](qint64 received, qint64 total) {
        // The announced total stops an oversized download early; it is -1 when the server gives no
        // length, and then the received count catches it.
        if (received > maxBytes || total > maxBytes) {
            *oversized = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, oversized, done = std::move(done)] {
        // Deletion is deferred because the reply is still emitting this signal and done still
        // reads from it.
        reply->deleteLater();
        done(reply, *oversized);
    });
}

void Updater::feedArrived(QNetworkReply* reply, bool oversized)
{
    const QByteArray feed = oversized || reply->error() != QNetworkReply::NoError ? QByteArray() : reply->readAll();
    // Size is tested before the error: an aborted oversized reply carries an error too and would
    // otherwise be reported as no connection. The second size test covers data that the progress
    // handler did not stop.
    if (oversized || feed.size() > m_config.maxBytes) {
        logWarn(QStringLiteral("The update feed is larger than %1 bytes."), m_config.maxBytes);
        finish(UpdateOutcome::NotVerified);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        logWarn(QStringLiteral("The update feed could not be fetched: %1"), reply->errorString());
        finish(UpdateOutcome::NoConnection);
        return;
    }
    QUrl signature = m_feedURL;
    // The suffix goes on the path, not the whole address: "/feed.json" becomes "/feed.json.sig",
    // and the query is added afterwards.
    signature.setPath(signature.path() + QStringLiteral(".sig"));
    // The lambda keeps the feed's exact bytes, because the signature covers those and not the
    // parsed values.
    request(withParameters(signature),
            [this, feed](QNetworkReply* sigReply, bool sigOversized) { signatureArrived(feed, sigReply, sigOversized); });
}

void Updater::signatureArrived(const QByteArray& feed, QNetworkReply* reply, bool oversized)
{
    const QByteArray signature =
        oversized || reply->error() != QNetworkReply::NoError ? QByteArray() : reply->readAll();
    if (oversized || signature.size() > m_config.maxBytes) {
        logWarn(QStringLiteral("The update feed's signature is larger than %1 bytes."), m_config.maxBytes);
        finish(UpdateOutcome::NotVerified);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The status is 0 when no HTTP answer came, so a timeout before any answer gives
        // NoConnection while a 404 gives NotVerified.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        logWarn(QStringLiteral("The update feed's signature could not be fetched: %1"), reply->errorString());
        // A server that answered without a signature gave unverifiable information.
        finish(status >= 400 ? UpdateOutcome::NotVerified : UpdateOutcome::NoConnection);
        return;
    }
    // Verification precedes parsing, so no value from an unsigned feed reaches the log or a
    // window.
    if (!verifySignature(feed, signature, m_config.publicKey)) {
        logWarn(QStringLiteral("The update information could not be verified."));
        finish(UpdateOutcome::NotVerified);
        return;
    }
    const std::optional<UpdateInfo> info = parseFeed(feed);
    if (!info) {
        logWarn(QStringLiteral("The update feed holds no valid update information."));
        finish(UpdateOutcome::NotVerified);
        return;
    }
    logInfo(QStringLiteral("Update feed: version %1 build %2"), info->version, info->build);
    // Only build numbers are compared: with build 140 running, 141 is new, while 140 and 139 are
    // up to date whatever their version text says.
    finish(info->build > m_config.build ? UpdateOutcome::NewVersion : UpdateOutcome::UpToDate, *info);
}

void Updater::finish(UpdateOutcome outcome, const UpdateInfo& info)
{
    // Cleared before checkFinished is emitted, so a slot on that signal sees the check as over.
    m_reply = nullptr;
    const bool interactive = std::exchange(m_runningInteractive, false);
    m_config.presenter->hideProgress();
    emit checkFinished(outcome);
    // A background check speaks up only for a new version; its failures go to the log.
    if (!interactive && outcome != UpdateOutcome::NewVersion) {
        if (outcome == UpdateOutcome::NotVerified)
            logWarn(QStringLiteral("Background update check: The update information could not be verified"));
        else if (outcome == UpdateOutcome::NoConnection)
            logWarn(QStringLiteral("Background update check: The update server could not be reached."));
        return;
    }
    std::shared_ptr<UpdaterPresenter> presenter = m_config.presenter;
    // Presenter and info are captured by value because the entry may wait for a window long after
    // this call has returned.
    m_waitingForWindow.push_back([presenter, outcome, info](QWidget* target) {
        presenter->showResult(target, outcome, info, [] {});
    });
    present();
}

// --- Feed contents -----------------------------------------------------------------------------

bool Updater::verifySignature(const QByteArray& data, const QByteArray& signatureText, const QString& publicKey)
{
    // Only white space at the ends is removed. Any other invalid character makes the decoding
    // return an empty array, which the length test rejects, as it does an empty key.
    const QByteArray key = QByteArray::fromBase64(publicKey.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray signature = QByteArray::fromBase64(signatureText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() != 32 || signature.size() != 64)
        return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.constData()), 32);
    if (!pkey)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool valid = false;
    // The digest is null because Ed25519 hashes internally and OpenSSL verifies it in one call
    // over the whole message.
    if (context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1) {
        // OpenSSL reports failure as 0 or a negative number, so only exactly 1 counts as valid.
        valid = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                                 reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) == 1;
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return valid;
}

std::optional<UpdateInfo> Updater::parseFeed(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue build = object.value(QStringLiteral("build"));
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue page = object.value(QStringLiteral("page"));
    if (!version.isString() || !build.isDouble() || !page.isString())
        return std::nullopt;
    const double number = build.toDouble();
    // The range test runs first, since converting a double outside qint64 is undefined. The limit
    // lies below 2^53, where doubles still hold every whole number; 140 passes, 140.5 does not.
    if (number < 0 || number > 9.0e15 || number != double(qint64(number)))
        return std::nullopt;
    UpdateInfo info;
    info.version = version.toString();
    info.build = qint64(number);
    // Date and notes are optional: a missing or non-text value becomes an empty string.
    info.date = object.value(QStringLiteral("date")).toString();
    info.notes = object.value(QStringLiteral("notes")).toString();
    info.page = QUrl(page.toString(), QUrl::StrictMode);
    // The download page opens in the desktop's browser: https only.
    if (!info.page.isValid() || info.page.scheme() != QStringLiteral("https") || info.page.host().isEmpty())
        return std::nullopt;
    return info;
}
