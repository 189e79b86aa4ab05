/*
 * Shows a welcome window for opening a library, picking a recent one or creating one. It opens
 * nothing itself: the buttons and list rows only emit request signals for the owner to act on, and
 * a request does not close the window. The owner fills the list through setRecentDocuments().
 */
#include "app/shell/QBFirstLaunchWindow.h"

#include "platform/foundation/Localization.h"

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

QBFirstLaunchWindow::QBFirstLaunchWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("QBFirstLaunchWindow"));
    setWindowTitle(lc(QStringLiteral("Welcome to Vanteo")));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(lc(QStringLiteral("Welcome to Vanteo")), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto* intro = new QLabel(lc(QStringLiteral("Open a library or create a new one. A library is a folder that keeps your documents.")), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* recentTitle = new QLabel(lc(QStringLiteral("Recent Libraries")), this);
    layout->addWidget(recentTitle);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(lc(QStringLiteral("Recent Libraries")));
    m_list->setAlternatingRowColors(true);
    layout->addWidget(m_list, 1);
    m_empty = new QLabel(lc(QStringLiteral("No library has been opened yet.")), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setEnabled(false);
    // List and placeholder have the same stretch, and only one is visible at a time, so that one
    // takes the spare height.
    layout->addWidget(m_empty, 1);

    auto* buttons = new QHBoxLayout;
    m_default = new QPushButton(lc(QStringLiteral("Open Default Library")), this);
    m_open = new QPushButton(lc(QStringLiteral("Open…")), this);
    m_new = new QPushButton(lc(QStringLiteral("New…")), this);
    buttons->addWidget(m_default);
    buttons->addStretch(1);
    buttons->addWidget(m_open);
    buttons->addWidget(m_new);
    layout->addLayout(buttons);
    m_new->setDefault(true);

    connect(m_open, &QPushButton::clicked, this, &QBFirstLaunchWindow::openDocumentRequested);
    connect(m_new, &QPushButton::clicked, this, &QBFirstLaunchWindow::createNewDocumentRequested);
    connect(m_default, &QPushButton::clicked, this, &QBFirstLaunchWindow::openDefaultDocumentRequested);
    // Follows the platform's activation gesture, such as Return or a double click; merely
    // selecting a row requests nothing.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        Q_EMIT openRecentRequested(item->data(Qt::UserRole).toUrl());
    });
    resize(560, 420);
    // Puts the window into its empty state until the owner supplies entries; it needs the list,
    // placeholder and button made above.
    setRecentDocuments({});
}

void QBFirstLaunchWindow::setRecentDocuments(const QList<QVariantMap>& documents)
{
    m_list->clear();
    for (const QVariantMap& document : documents) {
        const QString path = QDir::toNativeSeparators(document.value(QStringLiteral("path")).toString());
        auto* item = new QListWidgetItem(document.value(QStringLiteral("title")).toString() + QLatin1Char('\n') + path);
        // The url travels with the row and is handed back on activation, so the displayed title
        // and path are never parsed.
        item->setData(Qt::UserRole, document.value(QStringLiteral("url")));
        item->setToolTip(path);
        m_list->addItem(item);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_list->setVisible(!documents.isEmpty());
    m_empty->setVisible(documents.isEmpty());
    // With two entries the list shows and this button works; with none the placeholder shows and
    // the button is disabled.
    m_default->setEnabled(!documents.isEmpty());
}

void QBFirstLaunchWindow::closeEvent(QCloseEvent* event)
{
    // The base handler runs first, so the signal goes out only for a close that was accepted. A
    // close() from code passes through here too and emits it as well.
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closedByUser();
}
