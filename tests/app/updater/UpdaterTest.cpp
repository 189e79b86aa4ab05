/*
 * Drives the updater against a local feed server with a throwaway signing key, and records what
 * the user would have seen. A test serves a feed and its signature, builds an updater, hands it
 * the address with setupWithUrl() and starts a check; the outcome comes back through checkFinished
 * and, where it is to be shown, through the presenter. The recorded requests prove what was
 * fetched and what was not. Consent and the time of the last check live in the defaults file,
 * which lets a second updater play the next program start. Server and updater share the test's
 * thread, so waits must run the event loop.
 */
#include "app/updater/FeedServer.h"

#include "app/updater/Updater.h"
#include "model/QBUserDefaultsSetup.h"
#include "platform/foundation/QBUserDefaults.h"
#include "support/LogRecorder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QWidget>

#include <gtest/gtest.h>

using namespace updatertest;

namespace {

// Tests the condition before waiting, so one that already holds returns at once. A plain sleep
// would never succeed here, because the server could not answer meanwhile.
bool waitFor(const std::function<bool()>& condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Records what the updater would show and answers the consent question as told.
class RecordingPresenter : public UpdaterPresenter {
public:
    std::optional<bool> consentAnswer;  // none: the question stays open
    int consentQuestions = 0;
    QString consentHost;
    int progressShown = 0;
    struct Shown {
        UpdateOutcome outcome;
        UpdateInfo info;
    };
    QList<Shown> results;
    // Kept when the question stays open, so that the test can answer later: true, false, or
    // nullopt for a question closed without an answer.
    std::function<void(std::optional<bool>)> openQuestion;

    void askConsent(QWidget*, const QString& host, std::function<void(std::optional<bool>)> done) override
    {
        ++consentQuestions;
        consentHost = host;
        if (consentAnswer)
            done(*consentAnswer);
        else
            openQuestion = std::move(done);
    }
    void showProgress(QWidget*) override { ++progressShown; }
    void hideProgress() override {}
    void showResult(QWidget*, UpdateOutcome outcome, const UpdateInfo& info, std::function<void()> done) override
    {
        results.append({outcome, info});
        // Called at once, as if the user had closed the result right away.
        done();
    }
};

QByteArray feedJson(qint64 build, const QString& page = QStringLiteral("https://vanteo.example/download"))
{
    // Both %1 take the build, so 140 gives version "1.140" and build 140. The page is filled in
    // last, so percent signs in it are not taken for places to fill. The notes hold markup to show
    // that it arrives unchanged.
    return QStringLiteral(R"({"version": "1.%1", "build": %1, "date": "2026-12-01", "notes": "<b>Fixes</b> & more", "page": "%2"})")
        .arg(build)
        .arg(page)
        .toUtf8();
}

class UpdaterTest : public ::testing::Test {
public:
    UpdaterTest() { presenter = std::make_shared<RecordingPresenter>(); }

    std::shared_ptr<QBUserDefaults> defaultsStore()
    {
        // A new object on the same file with each call: it sees what an earlier store has saved,
        // as the next program start would.
        return std::make_shared<QBUserDefaults>(folder.filePath(QStringLiteral("defaults.plist")));
    }

    // Builds an updater for running build 100, so feeds with a higher build are newer. Without a
    // store it shares the fixture's defaults.
    std::unique_ptr<Updater> makeUpdater(const QString& shortVersion = QStringLiteral("1.2"),
                                         std::shared_ptr<QBUserDefaults> store = nullptr)
    {
        Updater::Config config;
        config.bundleIdentifier = QStringLiteral("de.tavrolin.Vanteo");
        config.shortVersion = shortVersion;
        config.build = 100;
        config.publicKey = key.publicKeyText();
        config.defaults = store ? store : defaults;
        // The clock and the window finder read the fixture's members at each call, so a test can
        // change now or windowUp after the updater is made. The updater must not outlive the
        // fixture.
        config.clock = [this] { return now; };
        config.windowFinder = [this]() -> QWidget* { return windowUp ? &window : nullptr; };
        config.presenter = presenter;
        // Short enough that the cases in which the server never answers end quickly.
        config.timeoutMs = 600;
        // Well above a normal feed and below the 5000 bytes of padding that the oversized cases
        // add.
        config.maxBytes = 4096;
        return std::make_unique<Updater>(std::move(config));
    }

    // A signed feed at `path`.
    void serveFeed(const QString& path, const QByteArray& feed)
    {
        // A route replaces an earlier one for the same path, so a test can serve several feeds one
        // after the other.
        server.route(path, Route{200, feed, {}, false});
        server.route(path + QStringLiteral(".sig"), Route{200, key.sign(feed), {}, false});
    }

    UpdateOutcome userCheck(Updater& updater)
    {
        std::optional<UpdateOutcome> outcome;
        // Connected before the check starts, because a refused address might be reported before
        // qzCheckForUpdates() returns.
        QObject::connect(&updater, &Updater::checkFinished, [&outcome](UpdateOutcome o) { outcome = o; });
        updater.qzCheckForUpdates();
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
        // On a timeout the EXPECT above has already failed the test; the fallback only gives the
        // caller a value.
        return outcome.value_or(UpdateOutcome::UpToDate);
    }

    QTemporaryDir folder;
    // This initializer uses folder, so folder has to be declared before it.
    std::shared_ptr<QBUserDefaults> defaults = defaultsStore();
    // A fixed time, so that the stored time of the last check can be compared exactly.
    QDateTime now = QDateTime(QDate(2026, 12, 27), QTime(8, 0), QTimeZone::utc());
    QWidget window;
    bool windowUp = true;
    std::shared_ptr<RecordingPresenter> presenter;
    FeedServer server;
    TestKey key;
};

struct FeedCase {
    const char* name;
    // Sets the routes for one case and runs before the updater exists.
    std::function<void(UpdaterTest&, FeedServer&, TestKey&)> serve;
    UpdateOutcome expected;
};

TEST_F(UpdaterTest, OnlyAValidNewerFeedTellsOfANewVersion)
{
    const QString path = QStringLiteral("/feed");
    const QByteArray newer = feedJson(140);
    // Spaces are harmless in JSON and around a signature, so the oversized cases are valid apart
    // from their length, and only the size limit can reject them.
    const QByteArray big(5000, ' ');
    const std::vector<FeedCase> cases{
        {"newer", [&](auto& t, auto&, auto&) { t.serveFeed(path, newer); }, UpdateOutcome::NewVersion},
        {"same", [&](auto& t, auto&, auto&) { t.serveFeed(path, feedJson(100)); }, UpdateOutcome::UpToDate},
        {"older", [&](auto& t, auto&, auto&) { t.serveFeed(path, feedJson(99)); }, UpdateOutcome::UpToDate},
        {"bad signature",
         [&](auto&, auto& s, auto& k) {
             // The right key, but the signature belongs to the feed of build 141: a genuine
             // signature must not pass for other content.
             s.route(path, Route{200, newer, {}, false});
             s.route(path + ".sig", Route{200, k.sign(feedJson(141)), {}, false});
         },
         UpdateOutcome::NotVerified},
        {"signature of another key",
         [&](auto&, auto& s, auto&) {
             // The reverse case: the right bytes, signed with a key the updater doesn't know.
             TestKey other;
             s.route(path, Route{200, newer, {}, false});
             s.route(path + ".sig", Route{200, other.sign(newer), {}, false});
         },
         UpdateOutcome::NotVerified},
        {"missing signature",
         [&](auto&, auto& s, auto&) {
             // A signature the server says is missing counts as not verified, whereas one that
             // never arrives, further below, counts as no connection.
             s.route(path, Route{200, newer, {}, false});
             s.route(path + ".sig", Route{404, "gone", {}, false});
         },
         UpdateOutcome::NotVerified},
        {"oversized signature",
         [&](auto&, auto& s, auto& k) {
             s.route(path, Route{200, newer, {}, false});
             s.route(path + ".sig", Route{200, k.sign(newer) + big, {}, false});
         },
         UpdateOutcome::NotVerified},
        {"oversized feed",
         [&](auto& t, auto&, auto&) { t.serveFeed(path, newer + big); }, UpdateOutcome::NotVerified},
        {"server never answers",
         [&](auto&, auto& s, auto&) { s.route(path, Route{200, {}, {}, true}); }, UpdateOutcome::NoConnection},
        {"signature never answers",
         [&](auto&, auto& s, auto&) {
             s.route(path, Route{200, newer, {}, false});
             s.route(path + ".sig", Route{200, {}, {}, true});
         },
         UpdateOutcome::NoConnection},
        {"redirect to http elsewhere",
         [&](auto&, auto& s, auto&) {
             // Plain http is accepted for the local machine only, so a feed address that was fine
             // at first must not lead to another host over http.
             s.route(path, Route{302, {}, "Location: http://updates.example/feed\r\n", false});
         },
         UpdateOutcome::NoConnection},
        {"page with another scheme",
         [&](auto& t, auto&, auto&) { t.serveFeed(path, feedJson(140, QStringLiteral("file:///usr/bin/sh"))); },
         UpdateOutcome::NotVerified},
        {"no JSON object", [&](auto& t, auto&, auto&) { t.serveFeed(path, "[140]"); }, UpdateOutcome::NotVerified},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the records are cleared. Routes stay from case to case, so each case has to set
        // those its outcome depends on.
        presenter->results.clear();
        server.requests.clear();
        c.serve(*this, server, key);
        auto updater = makeUpdater();
        updater->setupWithUrl(server.url(path), QUrl());
        const UpdateOutcome outcome = userCheck(*updater);
        EXPECT_EQ(outcome, c.expected);
        ASSERT_EQ(presenter->results.size(), 1);
        EXPECT_EQ(presenter->results.constFirst().outcome, c.expected);
        if (c.expected == UpdateOutcome::NewVersion) {
            const UpdateInfo& info = presenter->results.constFirst().info;
            // The version is derived from the build by feedJson().
            EXPECT_EQ(info.version, QStringLiteral("1.140"));
            EXPECT_EQ(info.notes, QStringLiteral("<b>Fixes</b> & more"));
            EXPECT_EQ(info.page, QUrl(QStringLiteral("https://vanteo.example/download")));
        }
        for (const auto& request : server.requests)
            EXPECT_TRUE(request.path.startsWith(path));
    }
}

TEST_F(UpdaterTest, AFeedWithoutAKeyNeverVerifies)
{
    serveFeed(QStringLiteral("/feed"), feedJson(140));
    // Built by hand because makeUpdater() always sets a key. The feed and its signature are in
    // order, so the absent key is the only reason left to refuse them.
    Updater::Config config;
    config.bundleIdentifier = QStringLiteral("de.tavrolin.Vanteo");
    config.shortVersion = QStringLiteral("1.2");
    config.build = 100;
    config.defaults = defaults;
    config.windowFinder = [this]() -> QWidget* { return &window; };
    config.presenter = presenter;
    Updater updater(std::move(config));
    updater.setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
    EXPECT_EQ(userCheck(updater), UpdateOutcome::NotVerified);
}

TEST_F(UpdaterTest, EachRequestCarriesOnlyTheReleaseTextAndTheClientId)
{
    serveFeed(QStringLiteral("/feed"), feedJson(100));
    for (const bool withCid : {true, false}) {
        SCOPED_TRACE(withCid);
        server.requests.clear();
        // A null value stands for a client without an id.
        defaults->setObject(withCid ? Value(QStringLiteral("0123456789abcdefghjkmnpqrt")) : Value(), QBDefaultsKey::cid);
        auto updater = makeUpdater();
        updater->setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
        userCheck(*updater);
        // The feed and then its signature; the signature is fetched although build 100 is not
        // newer than the running one.
        ASSERT_EQ(server.requests.size(), 2);
        EXPECT_EQ(server.requests[0].path, QStringLiteral("/feed"));
        EXPECT_EQ(server.requests[1].path, QStringLiteral("/feed.sig"));
        // The release text is made of the identifier, "@", the short version, "+" and the build,
        // here ending in @1.2+100. The user agent carries the same text.
        QList<std::pair<QString, QString>> expected{{QStringLiteral("rn"), QStringLiteral("de.tavrolin.Vanteo@1.2+100")}};
        if (withCid)
            expected.append({QStringLiteral("cid"), QStringLiteral("0123456789abcdefghjkmnpqrt")});
        for (const auto& request : server.requests) {
            // Comparing whole lists also catches additional parameters and a changed order.
            EXPECT_EQ(request.query, expected);
            EXPECT_EQ(request.userAgent, QByteArray("de.tavrolin.Vanteo@1.2+100"));
        }
    }
}

TEST_F(UpdaterTest, NothingIsFetchedBeforeTheUserAgreedAndDecliningIsKept)
{
    serveFeed(QStringLiteral("/feed"), feedJson(140));
    // Starts without a window, so there is nothing to attach the question to.
    windowUp = false;
    {
        auto updater = makeUpdater();
        updater->setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
        updater->checkForUpdatesInBackground();
        QTest::qWait(200);
        // No window yet: no question, no request.
        EXPECT_EQ(presenter->consentQuestions, 0);
        EXPECT_TRUE(server.requests.isEmpty());
        windowUp = true;
        // The check put off above goes on from here, but first comes the question, and nothing is
        // fetched while it is open.
        updater->windowAppeared();
        ASSERT_EQ(presenter->consentQuestions, 1);
        EXPECT_EQ(presenter->consentHost, QStringLiteral("127.0.0.1"));
        QTest::qWait(200);
        EXPECT_TRUE(server.requests.isEmpty());
        // The user declines.
        presenter->openQuestion(false);
        QTest::qWait(200);
        EXPECT_TRUE(server.requests.isEmpty());
        EXPECT_TRUE(presenter->results.isEmpty());
    }
    // The next start reads the answer from the file and neither asks nor fetches.
    auto store = defaultsStore();
    // Not null means that the refusal itself was stored. A missing value would read as "not asked
    // yet" and bring the question back.
    EXPECT_FALSE(store->objectForKey(UpdaterKey::automaticChecks).isNull());
    auto updater = makeUpdater(QStringLiteral("1.2"), store);
    updater->setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
    updater->checkForUpdatesInBackground();
    updater->windowAppeared();
    QTest::qWait(200);
    // The presenter is shared by both updaters, so the count of 1 still stems from the first
    // start.
    EXPECT_EQ(presenter->consentQuestions, 1);
    EXPECT_TRUE(server.requests.isEmpty());
    // No check ran, so no time may be recorded either.
    EXPECT_TRUE(store->objectForKey(UpdaterKey::lastCheck).isNull());
    // A check the user starts needs no consent.
    EXPECT_EQ(userCheck(*updater), UpdateOutcome::NewVersion);
    EXPECT_EQ(presenter->consentQuestions, 1);
}

TEST_F(UpdaterTest, AQuestionClosedWithoutAnAnswerStoresNothingAndComesAgain)
{
    serveFeed(QStringLiteral("/feed"), feedJson(140));
    {
        auto updater = makeUpdater();
        updater->setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
        updater->checkForUpdatesInBackground();
        updater->windowAppeared();
        ASSERT_EQ(presenter->consentQuestions, 1);
        // Closing the question is neither yes nor no.
        presenter->openQuestion(std::nullopt);
        QTest::qWait(200);
        EXPECT_TRUE(server.requests.isEmpty());
        // The check is still waiting for consent, so the next window brings the question again.
        updater->windowAppeared();
        EXPECT_EQ(presenter->consentQuestions, 2);
    }
    auto store = defaultsStore();
    // Read through a new store, to show that the file holds no answer.
    EXPECT_TRUE(store->objectForKey(UpdaterKey::automaticChecks).isNull());
}

TEST_F(UpdaterTest, AgreeingRunsOneBackgroundCheckThatShowsOnlyANewVersion)
{
    serveFeed(QStringLiteral("/feed"), feedJson(140));
    // The presenter now answers from within askConsent(), so the updater has to cope with its
    // callback running before that call returns.
    presenter->consentAnswer = true;
    auto updater = makeUpdater();
    // The set-up's check and the first-launch check join into one request.
    updater->setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(waitFor([&] { return presenter->results.size() == 1; }));
    EXPECT_EQ(presenter->consentQuestions, 1);
    EXPECT_EQ(presenter->results.constFirst().outcome, UpdateOutcome::NewVersion);
    // One request for the feed and one for the signature; two separate checks would have made
    // four.
    EXPECT_EQ(server.requests.size(), 2);
    // Progress is for checks the user started.
    EXPECT_EQ(presenter->progressShown, 0);
    EXPECT_TRUE(defaults->boolForKey(UpdaterKey::automaticChecks));
    EXPECT_EQ(defaults->integerForKey(UpdaterKey::lastCheck), now.toSecsSinceEpoch());

    // A failing background check shows nothing and logs a warning.
    LogRecorder log;
    // The feed itself stays in place, so the check gets as far as the signature and fails there.
    server.route(QStringLiteral("/feed.sig"), Route{404, {}, {}, false});
    presenter->results.clear();
    std::optional<UpdateOutcome> outcome;
    QObject::connect(updater.get(), &Updater::checkFinished, [&outcome](UpdateOutcome o) { outcome = o; });
    // The clock has not moved since the check above, yet this one runs: the limit of one a day
    // applies to the check that setupWithUrl() starts, not to this direct call.
    updater->checkForUpdatesInBackground();
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, UpdateOutcome::NotVerified);
    EXPECT_TRUE(presenter->results.isEmpty());
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("The update information could not be verified")), 1);
}

TEST_F(UpdaterTest, StartChecksRunOnlyWhenTheLastCheckIsADayOld)
{
    serveFeed(QStringLiteral("/feed"), feedJson(100));
    // Consent is given beforehand, so that only the time of the last check decides.
    defaults->setBool(true, UpdaterKey::automaticChecks);
    struct Case {
        const char* name;
        std::optional<qint64> secondsAgo;
        bool checks;
    };
    // Exactly 24 hours already count as due. A time in the future counts as due as well, so a
    // clock that was set back can't hold off the checks.
    for (const Case& c : {Case{"never checked", std::nullopt, true}, Case{"an hour ago", 3600, false},
                          Case{"a day ago", 24 * 3600, true}, Case{"in the future", -3600, true}}) {
        SCOPED_TRACE(c.name);
        server.requests.clear();
        defaults->setObject(c.secondsAgo ? Value(now.toSecsSinceEpoch() - *c.secondsAgo) : Value(), UpdaterKey::lastCheck);
        auto updater = makeUpdater();
        // The only call in this test that can start a check.
        updater->setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
        if (c.checks) {
            // Two requests alone would not do: the signature's answer may still be on its way, and
            // the updater is destroyed at the end of the pass.
            ASSERT_TRUE(waitFor([&] { return server.requests.size() == 2 && !updater->isChecking(); }));
            EXPECT_EQ(defaults->integerForKey(UpdaterKey::lastCheck), now.toSecsSinceEpoch());
        } else {
            QTest::qWait(200);
            EXPECT_TRUE(server.requests.isEmpty());
        }
    }
}

TEST_F(UpdaterTest, TheCheckAfterACrashWaitsForConsentAndAWindowAndShowsItsResult)
{
    serveFeed(QStringLiteral("/feed"), feedJson(100));
    windowUp = false;
    auto updater = makeUpdater();
    updater->setupWithUrl(server.url(QStringLiteral("/feed")), QUrl());
    // With a window up, a check through this call needs no consent, as an earlier test shows.
    // Without one it has to wait, and then it asks.
    updater->qzCheckForUpdates();
    QTest::qWait(200);
    EXPECT_TRUE(server.requests.isEmpty());
    windowUp = true;
    updater->windowAppeared();
    ASSERT_EQ(presenter->consentQuestions, 1);
    presenter->openQuestion(true);
    // One check: the start's background one joins the window's.
    ASSERT_TRUE(waitFor([&] { return presenter->results.size() == 1; }));
    // A background check keeps silent when there is nothing new, so a shown "up to date" proves
    // that the joined check kept the manner of the one that waited.
    EXPECT_EQ(presenter->results.constFirst().outcome, UpdateOutcome::UpToDate);
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(UpdaterTest, FeedAddressesOfTheirOwnQueryOrAnotherSchemeAreRefused)
{
    // The first two fail for their host or scheme. The others point to the local server but bring
    // a query or a fragment of their own, while the updater adds its own parameters to the
    // address.
    for (const QString& address : {QStringLiteral("http://updates.example/feed"), QStringLiteral("ftp://127.0.0.1/feed"),
                                   server.url(QStringLiteral("/feed?x=1")).toString(),
                                   server.url(QStringLiteral("/feed#top")).toString()}) {
        SCOPED_TRACE(qPrintable(address));
        server.requests.clear();
        // Created before the updater, so that it catches the warning whether it is logged during
        // set-up or at the check.
        LogRecorder log;
        auto updater = makeUpdater();
        updater->setupWithUrl(QUrl(address), QUrl());
        // A refused address is reported like an unreachable one; the empty request list and the
        // warning tell the two apart.
        EXPECT_EQ(userCheck(*updater), UpdateOutcome::NoConnection);
        EXPECT_TRUE(server.requests.isEmpty());
        EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("The update feed address is refused")));
    }
    EXPECT_TRUE(Updater::isAllowedAddress(QUrl(QStringLiteral("https://updates.example/feed"))));
    EXPECT_TRUE(Updater::isAllowedAddress(QUrl(QStringLiteral("http://localhost:8080/feed"))));
    EXPECT_TRUE(Updater::isAllowedAddress(QUrl(QStringLiteral("http://[::1]:8080/feed"))));
    // The host only begins like the loopback address and is an ordinary name, so the host must be
    // compared as a whole.
    EXPECT_FALSE(Updater::isAllowedAddress(QUrl(QStringLiteral("http://127.0.0.1.example/feed"))));
}

TEST_F(UpdaterTest, ReleaseAndBetaBuildsChooseTheirFeeds)
{
    for (const char* path : {"/release", "/beta"})
        serveFeed(QString::fromLatin1(path), feedJson(100));
    const QUrl release = server.url(QStringLiteral("/release"));
    const QUrl beta = server.url(QStringLiteral("/beta"));
    // With automatic checks declined, setupWithUrl() starts no check of its own, and the first
    // request recorded belongs to the action under test.
    defaults->setBool(false, UpdaterKey::automaticChecks);
    auto lastPath = [this] { return server.requests.isEmpty() ? QString() : server.requests.constFirst().path; };
    // Runs one action, waits for its outcome and returns the path of the first request it caused,
    // which tells which feed was chosen.
    auto run = [&](Updater& updater, const std::function<void()>& action) {
        server.requests.clear();
        std::optional<UpdateOutcome> outcome;
        auto connection = QObject::connect(&updater, &Updater::checkFinished, [&outcome](UpdateOutcome o) { outcome = o; });
        action();
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
        // The same updater runs several actions, and the slot refers to a local of this call, so
        // it must not stay connected.
        QObject::disconnect(connection);
        return lastPath();
    };
    {
        LogRecorder log;
        auto updater = makeUpdater(QStringLiteral("1.2"));
        updater->setupWithUrl(release, beta);
        EXPECT_EQ(updater->feedURL(), release);
        EXPECT_EQ(run(*updater, [&] { updater->qzCheckForBetaUpdates(); }), QStringLiteral("/beta"));
        EXPECT_EQ(run(*updater, [&] { updater->qzCheckForUpdates(); }), QStringLiteral("/release"));
        EXPECT_TRUE(log.contains(VelLogLevel::Verbose, QStringLiteral("check for updates: ") + beta.toString()));
        EXPECT_TRUE(log.contains(VelLogLevel::Verbose, QStringLiteral("feed URL: ") + release.toString() +
                                                           QStringLiteral(" feedParameters: ")));
    }
    {
        // Only the short version differs from the release case; the "b" in it makes this a beta
        // build.
        auto updater = makeUpdater(QStringLiteral("1.3b2"));
        EXPECT_TRUE(updater->isBetaBuild());
        updater->setupWithUrl(release, beta);
        EXPECT_EQ(updater->feedURL(), beta);
        // A beta build's ordinary check goes to the beta feed as well.
        EXPECT_EQ(run(*updater, [&] { updater->qzCheckForUpdates(); }), QStringLiteral("/beta"));
    }
    {
        auto updater = makeUpdater(QStringLiteral("1.2"));
        updater->setupWithUrl(release, QUrl());
        // Without a beta address, the release feed takes its place.
        EXPECT_EQ(updater->updateBetaURL(), release);
        EXPECT_EQ(run(*updater, [&] { updater->qzCheckForBetaUpdates(); }), QStringLiteral("/release"));
    }
    {
        // No feed: nothing is checked and the menu hides its items.
        auto updater = makeUpdater(QStringLiteral("1.2"));
        updater->setupWithUrl(QUrl(), QUrl());
        EXPECT_FALSE(updater->hasFeed());
        EXPECT_FALSE(updater->isChecking());
    }
}

TEST(UpdaterSignature, VerifiesOnlyTheExactBytesWithTheRightKey)
{
    TestKey key;
    const QByteArray feed = feedJson(140);
    const QByteArray signature = key.sign(feed);
    EXPECT_TRUE(Updater::verifySignature(feed, signature, key.publicKeyText()));
    // White space around the signature is allowed, since the signing side ends it with a line
    // break.
    EXPECT_TRUE(Updater::verifySignature(feed, "  " + signature.trimmed() + "\r\n\t", key.publicKeyText()));
    // One added space in the signed data is enough to break the signature.
    EXPECT_FALSE(Updater::verifySignature(feed + " ", signature, key.publicKeyText()));
    // 40 base64 characters decode cleanly, but to 30 bytes instead of the 64 of an Ed25519
    // signature, so it is the length that is refused.
    EXPECT_FALSE(Updater::verifySignature(feed, signature.left(40), key.publicKeyText()));
    EXPECT_FALSE(Updater::verifySignature(feed, "not base64 !!", key.publicKeyText()));
    EXPECT_FALSE(Updater::verifySignature(feed, signature, QString()));
    // Valid base64 again, but 3 bytes instead of the 32 of a public key.
    EXPECT_FALSE(Updater::verifySignature(feed, signature, QStringLiteral("AAAA")));
}

TEST(UpdaterSignature, TheSigningScriptWritesWhatTheUpdaterVerifies)
{
    TestKey key;
    QTemporaryDir folder;
    const QString feedPath = folder.filePath(QStringLiteral("feed.json"));
    const QString keyPath = folder.filePath(QStringLiteral("key.pem"));
    const QByteArray feed = feedJson(140);
    QFile feedFile(feedPath);
    ASSERT_TRUE(feedFile.open(QIODevice::WriteOnly));
    feedFile.write(feed);
    // Closing writes out the buffered bytes; the script, a process of its own, could otherwise
    // read an incomplete file.
    feedFile.close();
    QFile keyFile(keyPath);
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(key.privateKeyPem());
    keyFile.close();
    QProcess script;
    script.start(QStringLiteral(VANTEO_SOURCE_DIR "/scripts/sign-feed"), {feedPath, keyPath});
    ASSERT_TRUE(script.waitForFinished(60000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    // The script prints the public key that matches the private one, in the same base64 form the
    // updater's configuration takes.
    EXPECT_EQ(QString::fromLatin1(script.readAllStandardOutput().trimmed()), key.publicKeyText());
    // The script puts the signature next to the feed under the suffix the updater adds to the feed
    // address, so both files can be served as they are.
    QFile signature(feedPath + QStringLiteral(".sig"));
    ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
    EXPECT_TRUE(Updater::verifySignature(feed, signature.readAll(), key.publicKeyText()));
}

}  // namespace
