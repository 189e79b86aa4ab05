#pragma once

// The statistics dashboard: the pane right of the document list while several documents, or
// none of a list that is not empty, are selected. It sums the documents the list offers and shows
// the result in our own page; it prints the page and starts the export, the report and the
// German VAT hand-off for the same documents.
//
// Threads: when a calculation is queued, the main thread takes only the documents' IDs, the
// node's title and the settings; the render queue (one operation at a time, each recomputation
// cancels the one before) reads the documents through a context of its own and computes the
// model; the page is called on the main thread, and only when the JSON text changed.

#include "platform/foundation/Result.h"
#include "platform/store/ObjectID.h"
#include "ui/kit/QBViewController.h"

#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class DocumentEntity;
class OperationQueue;
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
class QPageLayout;
#include "ui/window/QBDashboardWebPage.h"
class QBDocumentListArrayController;
#include <QWebEngineView>

class QBDashboardViewController : public QBViewController {
    Q_OBJECT
public:
    QBDashboardViewController();
    ~QBDashboardViewController() override;

    // The list's array controller (a QBDocumentListArrayController as QObject*) or nothing.
    void setRepresentedObject(const QVariant& object) override;

    // The documents to sum: the selected ones, else every listed one.
    QList<DocumentEntity*> selectedObjects() const;
    // The title of the node whose documents are listed.
    QString listTitle() const;

    bool needsUpdate() const { return m_needsUpdate; }
    void updateValuesInWebView();
    void handleNeedUpdateContent();
    void handleUpdateContent();
    // The appearance changed: after 0.1 s both page calls are made again.
    void modeChanged();

    // The JSON text last handed to the page (empty: none).
    QString prevJSONString() const;
    void setPrevJSONString(const QString& json);

    QWebEngineView* webView() const { return m_webView; }
    QBDashboardWebPage* page() const { return m_page; }
    QAbstractButton* taxButton() const { return m_taxButton; }
    bool pageLoaded() const { return m_pageLoaded; }
    // How often the page was handed a model (tests).
    int pageCalls() const { return m_pageCalls; }

    // The page on the print paper with the dashboard's margins, in its light styling, as a PDF file
    // of the private temporary folder; the styling is set back afterwards by the caller.
    void printToPdf(std::function<void(Result<QString>)> completion);
    static QPageLayout printLayout();

    Q_INVOKABLE void doPrint(QObject* sender = nullptr);
    Q_INVOKABLE void doPrintDashboard(QObject* sender = nullptr) { doPrint(sender); }
    Q_INVOKABLE void doExport(QObject* sender = nullptr);
    Q_INVOKABLE void doReport(QObject* sender = nullptr);
    Q_INVOKABLE void doTax(QObject* sender = nullptr);
    // Whether the VAT button is shown: the tax program is installed or the locale is German.
    static bool taxButtonVisible();

signals:
    // The page drew a model it was handed.
    void pageRendered();
    // A print run ended (tests): the styling was set back.
    void printFinished();

protected:
    QWidget* makeView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addObservers();
    void removeObservers();
    void setDarkMode(bool dark);
    void pageDidLoad(bool ok);
    QBDocumentListArrayController* arrayController() const;
    static bool webEngineReady();

    QPointer<QWebEngineView> m_webView;
    QPointer<QBDashboardWebPage> m_page;
    QPointer<QLabel> m_noEngine;
    QPointer<QAbstractButton> m_taxButton;
    QPointer<QCheckBox> m_netButton;
    QStringList m_monthNames;
    std::unique_ptr<OperationQueue> m_renderQueue;
    std::unique_ptr<OperationQueue> m_taxQueue;
    mutable QMutex m_jsonMutex;
    QString m_prevJSONString;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    QTimer m_modeTimer;
    bool m_needsUpdate = false;
    bool m_observing = false;
    bool m_onScreen = false;
    bool m_pageLoaded = false;
    bool m_printing = false;
    int m_pageCalls = 0;
};
