/*
 * Runs the sheet in which the user picks export formats and arranges the table columns, then hands
 * the caller 1 or 0. Boxes and user defaults are kept level in both directions: a tick writes its
 * default, and the observers set up in the constructor bring a changed default back through
 * refreshControls(). The columns go another way: windowDidLoad() reads them from the library
 * settings into the editor, and update() writes them back after a reorder and when the sheet ends.
 * beginSheet() keeps the completion, which Start, Cancel and Escape reach through end().
 */
#include "ui/export/QBExportController.h"

#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/Localization.h"
#include "ui/export/QBColumnsConfigViewController.h"
#include "ui/kit/QBWebLinks.h"
#include "ui/kit/QBWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One check box: `key` names both the user default and the box's object name. Both strings are
// read with fromLatin1(), so a title with characters beyond Latin-1 would show garbled.
struct FlagText {
    const char* key;
    const char* title;
};

// The boxes in the order they are shown.
const FlagText flagTexts[] = {
    {"ExportPDF", "PDF files"},
    {"ExportPDFFormatted", "Formatted with frame and page stamps"},
    {"ExportPDFDuplex", "Duplex: an empty page after an odd page count"},
    {"ExportOriginal", "Original files"},
    {"ExportXLS", "Excel workbook (XLSX)"},
    {"ExportXLSGrouped", "One worksheet per category"},
    {"ExportCSV", "CSV table"},
    {"ExportJSON", "JSON file"},
    {"ExportDATEV", "DATEV archive"},
    {"ExportZIP", "Compress everything into one ZIP archive"},
};

}  // namespace

QBExportController::QBExportController(QObject* parent) : QBWindowController(parent)
{
    m_columns = new QBColumnsConfigViewController(this);
    m_columns->ensureConfigured();
    m_columns->didChangeColConfig = [this](const Value::Array&) { didChangeColConfig(); };
    // The format keys are flag keys too, so a change of ExportPDF is met by both loops: here it
    // announces canExport, below it refreshes the boxes.
    for (const QString& key : formatKeys())
        m_observations.push_back(userDefaults()->observeKey(key, [this] { emit canExportChanged(); }));
    for (const QString& key : flagKeys())
        m_observations.push_back(userDefaults()->observeKey(key, [this] { refreshControls(); }));
    m_observations.push_back(userDefaults()->observeKey(QStringLiteral("ExportPDFMode"), [this] { refreshControls(); }));
    // Defaults can change before the sheet is made, while m_start is still null.
    connect(this, &QBExportController::canExportChanged, this, [this] {
        if (m_start)
            m_start->setEnabled(canExport());
    });
}

QBExportController::~QBExportController()
{
    // The column editor goes first: its view lies in the sheet.
    delete m_columns;
    m_columns = nullptr;
}

// Built once from flagTexts, so a box added to that table is observed without a second list to
// keep up.
const QStringList& QBExportController::flagKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const FlagText& text : flagTexts)
            list.append(QString::fromLatin1(text.key));
        return list;
    }();
    return keys;
}

// The subset of flagKeys() that yields output by itself. Options such as ExportZIP or
// ExportPDFDuplex are left out: with just ExportZIP ticked, canExport() is false.
const QStringList& QBExportController::formatKeys()
{
    static const QStringList keys{QStringLiteral("ExportPDF"), QStringLiteral("ExportOriginal"), QStringLiteral("ExportCSV"),
                                  QStringLiteral("ExportJSON"), QStringLiteral("ExportDATEV"), QStringLiteral("ExportXLS")};
    return keys;
}

std::shared_ptr<QBUserDefaults> QBExportController::userDefaults() const
{
    return QBUserDefaults::standard();
}

// Reads the defaults rather than the boxes, so the answer also holds before the sheet exists.
bool QBExportController::canExport() const
{
    const std::shared_ptr<QBUserDefaults> defaults = userDefaults();
    for (const QString& key : formatKeys())
        if (defaults->boolForKey(key))
            return true;
    return false;
}

// Null for an unknown key, and for each key until makeWindow() has filled m_boxes.
QCheckBox* QBExportController::checkBoxForKey(const QString& key) const
{
    return m_boxes.value(key);
}

QWidget* QBExportController::makeWindow()
{
    auto* sheet = new QBSheet;
    sheet->setObjectName(QStringLiteral("QBExportController"));
    sheet->setWindowTitle(QStringLiteral("Export"));
    auto* layout = new QVBoxLayout(sheet);

    auto* title = new QLabel(QStringLiteral("Export Documents"), sheet);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    layout->addWidget(title);

    auto* columns = new QHBoxLayout;
    auto* formats = new QGroupBox(QStringLiteral("Formats"), sheet);
    auto* grid = new QVBoxLayout(formats);
    auto box = [&](const FlagText& text, int indent) {
        auto* check = new QCheckBox(QString::fromLatin1(text.title), formats);
        const QString key = QString::fromLatin1(text.key);
        check->setObjectName(key);
        m_boxes.insert(key, check);
        // The comparison stops an echo: setChecked() in refreshControls() also emits toggled, but
        // by then the default already has that value and is not written again. The key is captured
        // by value because the slot outlives this call.
        connect(check, &QCheckBox::toggled, this, [this, key](bool on) {
            if (userDefaults()->boolForKey(key) != on)
                userDefaults()->setBool(on, key);
        });
        auto* row = new QHBoxLayout;
        row->addSpacing(indent * 22);
        row->addWidget(check, 1);
        grid->addLayout(row);
        return row;
    };
    // The first three boxes are placed by index, with the PDF mode between the first and second.
    // Reordering the start of flagTexts would put other boxes under the PDF group.
    box(flagTexts[0], 0);
    {
        auto* row = new QHBoxLayout;
        row->addSpacing(22);
        auto* label = new QLabel(QStringLiteral("PDF files:"), formats);
        m_pdfMode = new QComboBox(formats);
        m_pdfMode->setObjectName(QStringLiteral("ExportPDFMode"));
        // The stored mode is the item's data, not its index: index 0 stores 1 and index 1 stores
        // 0. refreshControls() does the reverse mapping.
        m_pdfMode->addItem(QStringLiteral("One file for all documents"), 1);
        m_pdfMode->addItem(QStringLiteral("One file per document"), 0);
        m_pdfMode->setAccessibleName(QStringLiteral("PDF files:"));
        label->setBuddy(m_pdfMode);
        // activated is emitted for the user's choice alone, so setCurrentIndex() in
        // refreshControls() does not write the default back.
        connect(m_pdfMode, &QComboBox::activated, this, [this](int index) {
            userDefaults()->setInteger(m_pdfMode->itemData(index).toInt(), QStringLiteral("ExportPDFMode"));
        });
        row->addWidget(label);
        row->addWidget(m_pdfMode, 1);
        grid->addLayout(row);
    }
    box(flagTexts[1], 1);
    box(flagTexts[2], 1);
    for (int i = 3; i < int(std::size(flagTexts)); ++i)
        box(flagTexts[i], QString::fromLatin1(flagTexts[i].key) == QStringLiteral("ExportXLSGrouped") ? 1 : 0);
    grid->addStretch(1);
    columns->addWidget(formats);

    auto* columnsBox = new QGroupBox(QStringLiteral("Columns of the tables"), sheet);
    auto* columnsLayout = new QVBoxLayout(columnsBox);
    columnsLayout->addWidget(m_columns->view());
    auto* hint = new QLabel(QStringLiteral("Drag a row to move its column; double-click a title to change it."), columnsBox);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    columnsLayout->addWidget(hint);
    columns->addWidget(columnsBox, 1);
    layout->addLayout(columns, 1);

    auto* buttons = new QHBoxLayout;
    auto* help = new QToolButton(sheet);
    help->setText(QStringLiteral("?"));
    help->setAccessibleName(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("helpButton"));
    connect(help, &QToolButton::clicked, this, &QBExportController::doHelp);
    QBWebLinks::bindHelpButton(help);
    m_help = help;
    buttons->addWidget(help);
    m_settings = new QPushButton(QStringLiteral("Settings…"), sheet);
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    connect(m_settings, &QPushButton::clicked, this, &QBExportController::doOpenSettings);
    buttons->addWidget(m_settings);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancel, &QPushButton::clicked, this, &QBExportController::doCancel);
    buttons->addWidget(m_cancel);
    m_start = new QPushButton(QStringLiteral("Start Export"), sheet);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_start->setDefault(true);
    connect(m_start, &QPushButton::clicked, this, &QBExportController::doStartExport);
    buttons->addWidget(m_start);
    layout->addLayout(buttons);

    // Escape and closing the sheet cancel, storing the columns like the button.
    connect(sheet, &QDialog::rejected, this, [this] {
        // end() clears m_completion, so a rejection that arrives after the sheet has ended does
        // not cancel a second time.
        if (m_completion)
            doCancel();
    });
    sheet->resize(760, 520);
    return sheet;
}

// Without an open library the editor gets an empty stored value, no rates and an empty currency.
// setColumns() does not report, so loading the list does not write it straight back through
// update().
void QBExportController::windowDidLoad()
{
    QBWindowController::windowDidLoad();
    QBBillvaneLibrary* open = library();
    QBBillvaneSettings* settings = open ? open->settings() : nullptr;
    const QList<Decimal> rates = settings ? settings->taxRatesForAnalyze() : QList<Decimal>();
    const QString currency = settings ? settings->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue() : QString();
    m_columns->setColumns(settings ? settings->objectForKeyedSubscript(QStringLiteral("ExportColumns")) : Value(), rates, currency);
    refreshControls();
    m_start->setEnabled(canExport());
}

void QBExportController::refreshControls()
{
    // The observers can call this before the window is made, when there are no controls to set.
    if (!isWindowLoaded() || !m_pdfMode)
        return;
    const std::shared_ptr<QBUserDefaults> defaults = userDefaults();
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it) {
        const bool on = defaults->boolForKey(it.key());
        if (it.value() && it.value()->isChecked() != on)
            it.value()->setChecked(on);
    }
    const bool pdf = defaults->boolForKey(QStringLiteral("ExportPDF"));
    const int mode = int(defaults->objectForKey(QStringLiteral("ExportPDFMode")).integerValue(1));
    // Any mode other than 1 shows as one file per document. With mode 0 the index is 1, and the
    // duplex box below is disabled even when PDF is ticked. Disabling leaves the tick and its
    // default as they are.
    m_pdfMode->setCurrentIndex(mode == 1 ? 0 : 1);
    m_pdfMode->setEnabled(pdf);
    m_boxes.value(QStringLiteral("ExportPDFFormatted"))->setEnabled(pdf);
    // Duplex pages only go into the one joined file.
    m_boxes.value(QStringLiteral("ExportPDFDuplex"))->setEnabled(pdf && mode == 1);
    m_boxes.value(QStringLiteral("ExportXLSGrouped"))->setEnabled(defaults->boolForKey(QStringLiteral("ExportXLS")));
}

// Returns as soon as the sheet is shown; the result arrives through `completion`. window() comes
// first because the steps below work on the made sheet.
void QBExportController::beginSheet(QWidget* parent, std::function<void(int)> completion)
{
    QWidget* sheet = window();
    m_completion = std::move(completion);
    // The flags are passed along because setParent() with a parent alone would clear the window
    // flags and embed the sheet in the parent as a plain child widget.
    if (parent && sheet->parentWidget() != parent)
        sheet->setParent(parent, sheet->windowFlags() | Qt::Dialog);
    sheet->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    refreshControls();
    if (m_start)
        m_start->setEnabled(canExport());
    // The cast relies on makeWindow() returning a QBSheet, which is a QDialog.
    static_cast<QDialog*>(sheet)->open();
}

// Does nothing without a library or its settings; the edited list then stays in the column editor.
void QBExportController::update()
{
    QBBillvaneLibrary* open = library();
    QBBillvaneSettings* settings = open ? open->settings() : nullptr;
    if (!settings)
        return;
    settings->setObject(Value(m_columns->columns()), QStringLiteral("ExportColumns"));
    settings->synchronize();
}

// Reached by reorders; title and shown-flag edits are not reported and are stored by the update()
// in end().
void QBExportController::didChangeColConfig()
{
    update();
}

void QBExportController::end(int code)
{
    // Editing must end before update() reads the columns, or a title still being typed could miss
    // the stored list.
    if (isWindowLoaded())
        if (QBWindow* base = QBWindow::of(window()))
            base->forceEndEditing();
    update();
    // The completion is taken out and the member cleared before the call, so it runs once and may
    // itself begin a new sheet without its new completion being wiped. The explicit nullptr is
    // needed because a moved-from std::function has an unspecified state.
    std::function<void(int)> completion = std::move(m_completion);
    m_completion = nullptr;
    if (isWindowLoaded())
        window()->hide();
    if (completion)
        completion(code);
}

void QBExportController::doStartExport()
{
    // The disabled button does not cover direct calls of this invokable method; with no format
    // chosen the sheet stays open.
    if (!canExport())
        return;
    end(1);
}

// Undoes nothing: the ticks were stored as they were made, and end() stores the columns here too.
void QBExportController::doCancel()
{
    end(0);
}

void QBExportController::doOpenSettings()
{
    // Written before the settings are opened, so the value is in place by then. The export sheet
    // is not ended, and its completion stays pending.
    userDefaults()->setObject(Value(QStringLiteral("QBSettingsExport")), QStringLiteral("LastSetting"));
    if (QBBillvaneLibrary* open = library())
        open->doShowSettings();
}

void QBExportController::doHelp()
{
    QBWebLinks::openHelp(QString(), QString(), QStringLiteral("export"));
}
