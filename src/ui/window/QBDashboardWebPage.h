#pragma once

// The dashboard's page, locked down: it runs in a profile of its own that keeps nothing on disk,
// its only content is our page compiled into the program (":/dashboard/dist/index.html", served
// at "vanteo-render://dashboard/index.html"), a request interceptor refuses every request but
// the page's own and counts the refusals, navigation away from the page is refused, new windows
// are never opened, and plug-ins, storage, remote and file access are off. Scripts run, since
// the page draws the model with them. Main thread.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include <atomic>
#include <memory>

class QWebEngineProfile;

class QBDashboardWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // The profile is made for the page and goes after it.
    explicit QBDashboardWebPage(QObject* parent = nullptr);
    ~QBDashboardWebPage() override;

    static QUrl pageUrl();
    // The page's bytes as compiled in.
    static QByteArray pageContent();

    void loadDashboard();
    // Requests the interceptor refused so far (outside addresses, files, other schemes).
    int refusedRequests() const { return m_refused->load(); }
    // Navigations refused so far.
    int refusedNavigations() const { return m_refusedNavigations; }

signals:
    // The page drew the model it was given (two animation frames after it was handed over).
    void rendered();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    QWebEngineProfile* m_profile = nullptr;
    std::shared_ptr<std::atomic<int>> m_refused = std::make_shared<std::atomic<int>>(0);
    int m_refusedNavigations = 0;
};
