/*
 * Offers the recognition languages found on disk and binds the choice and two switches to shared
 * user defaults. A stacked widget holds two pages, the controls and a notice, and fillLanguages
 * picks one by whether any language data exists. That happens once, while the interface is built,
 * so languages added later do not appear in a tab already built.
 */
#include "app/settings/TextRecognitionTab.h"

#include "app/settings/QBValuePopUp.h"
#include "app/shell/AppSharedUserDefaultsController.h"
#include "model/QBWebLink.h"
#include "platform/ocr/OcrEngine.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLocalize.h"

#include <QBoxLayout>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// Puts the language's own name before the code: "deu" becomes "Deutsch (deu)". AnyLanguageCode
// admits three-letter codes as well as two-letter ones. A code Qt does not know is shown as it is.
QString languageTitle(const QString& code)
{
    const QLocale::Language language = QLocale::codeToLanguage(code, QLocale::AnyLanguageCode);
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return code;
    const QString name = QLocale(language).nativeLanguageName();
    return name.isEmpty() ? code : QStringLiteral("%1 (%2)").arg(name, code);
}

}  // namespace

// The code is the file name without its last suffix, so "deu.traineddata" gives "deu".
QStringList TextRecognitionTab::installedLanguages(const QString& dataPath)
{
    QStringList codes;
    // An empty path would make QDir list the current directory.
    if (dataPath.isEmpty())
        return codes;
    const QFileInfoList files = QDir(dataPath).entryInfoList({QStringLiteral("*.traineddata")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString code = file.completeBaseName();
        if (code == QLatin1String("osd") || code == QLatin1String("equ") || code.isEmpty())
            continue;
        codes.append(code);
    }
    return codes;
}

void TextRecognitionTab::setupInterface(QWidget* view)
{
    view->resize(640, 220);
    QBoxLayout* column = columnOn(view);
    m_tabView = new QStackedWidget(view);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    m_controls = new QWidget(m_tabView);
    auto* controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    m_languagesButton = new QBValuePopUp(m_controls);
    m_languagesButton->setObjectName(QStringLiteral("languagesButton"));
    auto* label = new QLabel(QB_LOCALIZABLE("Language:"), m_controls);
    label->setBuddy(m_languagesButton);
    form->addRow(label, m_languagesButton);
    controls->addLayout(form);
    addDefaultsCheckBox(controls, m_controls, QB_LOCALIZABLE("Accurate recognition (slower)"), QStringLiteral("VisionBest"));
    addDefaultsCheckBox(controls, m_controls, QB_LOCALIZABLE("Language correction"), QStringLiteral("VisionLangCorrection"));
    controls->addStretch(1);
    m_notAvailable = new QLabel(QB_LOCALIZABLE("No language for text recognition is installed."), m_tabView);
    m_notAvailable->setObjectName(QStringLiteral("notAvailable"));
    static_cast<QLabel*>(m_notAvailable.data())->setWordWrap(true);
    m_tabView->addWidget(m_controls);
    m_tabView->addWidget(m_notAvailable);
    column->addWidget(m_tabView, 1);
    m_helpButton = new QPushButton(QB_LOCALIZABLE("Help on Text Recognition"), view);
    m_helpButton->setObjectName(QStringLiteral("ocrHelp"));
    connect(m_helpButton, &QPushButton::clicked, this, [this] { doOpenHelp(); });
    column->addWidget(m_helpButton, 0, Qt::AlignLeft);
    // Comes after both pages are in the stack, since it selects one of them and fills the pop-up
    // made above.
    fillLanguages();
}

void TextRecognitionTab::viewWillAppear()
{
    // Checked at each appearance, so the button follows the help address and is hidden while there
    // is none.
    m_helpButton->setVisible(!QBWebLink::helpBase().isEmpty());
}

void TextRecognitionTab::fillLanguages()
{
    const QStringList codes = installedLanguages(OcrEngine::dataPath());
    m_languagesButton->clear();
    for (const QString& code : codes)
        m_languagesButton->addValue(languageTitle(code), code);
    // With two or more languages one more item stands for all of them, its value the codes joined
    // by plus signs: "deu" and "eng" give "deu+eng".
    if (codes.size() > 1)
        m_languagesButton->addValue(QB_LOCALIZABLE("All installed languages"), codes.join(QLatin1Char('+')));
    AppSharedUserDefaultsController* defaults = AppSharedUserDefaultsController::shared();
    defaults->observe(QStringLiteral("languages"));
    // Bound only once the items are in, because a value set on an empty pop-up selects nothing. A
    // stored language that is no longer installed shows the first item, and the default keeps its
    // value until the user chooses.
    m_languagesButton->bindSelection(defaults, QStringLiteral("values.languages"));
    m_tabView->setCurrentWidget(codes.isEmpty() ? m_notAvailable.data() : m_controls.data());
}

void TextRecognitionTab::doOpenHelp(QObject* sender)
{
    Q_UNUSED(sender);
    QBWebLink::openHelp(QStringLiteral("/help"), QStringLiteral("ref=app&kw=ocr"), QStringLiteral("ocr"));
}
