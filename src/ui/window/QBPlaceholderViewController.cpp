/*
 * Builds the empty-state page and opens the help on importing. makeView creates the two labels and
 * the button and keeps them in guarded pointers, which viewWillAppear then asserts, so the view
 * has to be built before it appears. A click on the button runs doOpenHelpPage, which takes its
 * address from helpPageUrl and hands it to QBWebLinks.
 */
#include "ui/window/QBPlaceholderViewController.h"

#include "platform/foundation/VelAssert.h"
#include "platform/foundation/Localization.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBWebLinks.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QBPlaceholderViewController::QBPlaceholderViewController() = default;
QBPlaceholderViewController::~QBPlaceholderViewController() = default;

QWidget* QBPlaceholderViewController::makeView()
{
    auto* view = new QBView;
    view->setObjectName(QStringLiteral("placeholderView"));
    auto* layout = new QVBoxLayout(view);
    // The two stretches share the spare height 2 to 3: of 500 spare pixels, 200 go above the texts
    // and 300 below the button, which puts the block a little above the middle.
    layout->addStretch(2);
    m_textField = new QLabel(lc(QStringLiteral("No documents")), view);
    m_textField->setObjectName(QStringLiteral("placeholderText"));
    QFont big = m_textField->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    m_textField->setFont(big);
    m_textField->setAlignment(Qt::AlignHCenter);
    m_textField->setWordWrap(true);
    layout->addWidget(m_textField);
    m_sublineTextField = new QLabel(lc(QStringLiteral("Drop PDF files, images or e-mails here to import them.")), view);
    m_sublineTextField->setObjectName(QStringLiteral("placeholderSubline"));
    m_sublineTextField->setAlignment(Qt::AlignHCenter);
    m_sublineTextField->setWordWrap(true);
    // A palette role instead of a fixed colour keeps the line in step with the active palette.
    m_sublineTextField->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_sublineTextField);
    m_helpButton = new QPushButton(lc(QStringLiteral("How to import…")), view);
    m_helpButton->setObjectName(QStringLiteral("placeholderHelp"));
    m_helpButton->setFlat(true);
    m_helpButton->setCursor(Qt::PointingHandCursor);
    QBWebLinks::bindHelpButton(m_helpButton);
    connect(m_helpButton, &QPushButton::clicked, this, [this] { doOpenHelpPage(m_helpButton); });
    layout->addWidget(m_helpButton, 0, Qt::AlignHCenter);
    layout->addStretch(3);
    return view;
}

void QBPlaceholderViewController::viewWillAppear()
{
    QBViewController::viewWillAppear();
    velAssert(m_textField != nullptr, "Expected NSTextField %@");
    velAssert(m_sublineTextField != nullptr, "Expected NSTextField (subline) %@");
}

QUrl QBPlaceholderViewController::helpPageUrl()
{
    return QBWebLinks::helpURL(QStringLiteral("/help"), QStringLiteral("ref=vanteo"), QStringLiteral("import"));
}

void QBPlaceholderViewController::doOpenHelpPage(QObject* sender)
{
    Q_UNUSED(sender);
    const QUrl url = helpPageUrl();
    // Without a configured help address the URL is empty, and the click then does nothing.
    if (url.isValid() && !url.isEmpty())
        QBWebLinks::qzOpenUrl(url);
}
