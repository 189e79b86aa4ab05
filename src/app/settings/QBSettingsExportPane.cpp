/*
 * Builds one row group per template key and binds it to the open library's settings.
 * setupInterface creates the fields and previews and files them under their key; viewDidLoad then
 * looks them up to bind them, so it depends on the interface being built first. A reset writes the
 * default through the settings controller rather than into the field. Without a library or a
 * settings controller the pane still appears, but nothing is bound and resets do nothing.
 */
#include "app/settings/QBSettingsExportPane.h"

#include "app/settings/QBTokenTemplateField.h"
#include "export/TokenTemplateDefaults.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/VelLogger.h"
#include "ui/export/QBTokenSettingsField.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLibrarySettingsController.h"
#include "ui/kit/QBLocalize.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QByteArray archivedDefault(const QString& key)
{
    // No pattern and an empty pattern both come back as an empty array, which resetTemplate treats
    // as failure.
    return TokenTemplateDefaults::archivedPatternForKey(key).value_or(QByteArray());
}

}  // namespace

const QStringList& QBSettingsExportPane::templateKeys()
{
    // These strings serve as settings keys, hash keys and object names alike, and their order sets
    // the order of the rows.
    static const QStringList keys{QStringLiteral("exportPattern"),      QStringLiteral("topLeftPattern"),
                                  QStringLiteral("topRightPattern"),    QStringLiteral("bottomLeftPattern"),
                                  QStringLiteral("bottomRightPattern"), QStringLiteral("reasonPattern")};
    return keys;
}

TokenTemplate QBSettingsExportPane::defaultToken()
{
    return TokenTemplateDefaults::defaultToken();
}

void QBSettingsExportPane::setupInterface(QWidget* view)
{
    view->resize(700, 560);
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(16);

    const QStringList titles{QB_LOCALIZABLE("Export file name:"), QB_LOCALIZABLE("Top left corner:"),
                             QB_LOCALIZABLE("Top right corner:"), QB_LOCALIZABLE("Bottom left corner:"),
                             QB_LOCALIZABLE("Bottom right corner:"), QB_LOCALIZABLE("Payment reason:")};
    // Titles and resets are matched to templateKeys() by position: index 1 is "topLeftPattern",
    // "Top left corner:" and doResetTopLeftCorner. A new key needs an entry at the same place in
    // both lists, or at() runs past their end.
    const QList<void (QBSettingsExportPane::*)(QObject*)> resets{
        &QBSettingsExportPane::doResetFileTemplate,      &QBSettingsExportPane::doResetTopLeftCorner,
        &QBSettingsExportPane::doResetTopRightCorner,    &QBSettingsExportPane::doResetBottomLeftCorner,
        &QBSettingsExportPane::doResetBottomRightCorner, &QBSettingsExportPane::doResetReason};
    auto* templates = new QVBoxLayout;
    templates->setSpacing(2);
    for (qsizetype i = 0; i < templateKeys().size(); ++i) {
        const QString& key = templateKeys().at(i);
        auto* label = new QLabel(titles.at(i), view);
        auto* field = new QBTokenTemplateField(view);
        // The key also names the companions: "exportPattern" gives "exportPatternPreview" and
        // "exportPatternReset".
        field->setObjectName(key);
        label->setBuddy(field);
        auto* preview = new QLabel(view);
        preview->setObjectName(key + QStringLiteral("Preview"));
        // Disabling the label greys the preview, setting it apart from the editable field.
        preview->setEnabled(false);
        auto* reset = new QPushButton(QB_LOCALIZABLE("Reset"), view);
        reset->setObjectName(key + QStringLiteral("Reset"));
        // The member pointer is copied into the lambda, since the local list of resets is gone by
        // the time a button is clicked.
        const auto action = resets.at(i);
        connect(reset, &QPushButton::clicked, this, [this, action] { (this->*action)(nullptr); });
        auto* fieldRow = new QHBoxLayout;
        fieldRow->addWidget(field, 1);
        fieldRow->addWidget(reset, 0, Qt::AlignTop);
        // The extra gap separates one group from the one before, so the first group gets none.
        if (i > 0)
            templates->addSpacing(6);
        templates->addWidget(label);
        templates->addLayout(fieldRow);
        templates->addWidget(preview);
        m_fields.insert(key, field);
        m_previews.insert(key, preview);
    }
    templates->addStretch(1);
    row->addLayout(templates, 1);

    // The palette stands beside the templates, one token a line.
    auto* palette = new QVBoxLayout;
    auto* paletteHint = new QLabel(QB_LOCALIZABLE("Drag tokens into the templates:"), view);
    paletteHint->setWordWrap(true);
    palette->addWidget(paletteHint);
    m_tokenTemplateField = new QBTokenSettingsReadOnlyField(view);
    m_tokenTemplateField->setObjectName(QStringLiteral("tokenTemplateField"));
    m_tokenTemplateField->setFixedWidth(170);
    palette->addWidget(m_tokenTemplateField);
    palette->addStretch(1);
    row->addLayout(palette);
}

void QBSettingsExportPane::viewDidLoad()
{
    // The palette does not depend on a library, so it is filled before the early return below.
    m_tokenTemplateField->setTokenTemplate(defaultToken());
    QBBillvaneLibrary* open = library();
    QBLibrarySettingsController* source = open ? QBLibrarySettingsController::forSettings(open->settings()) : nullptr;
    if (!source)
        return;
    for (const QString& key : templateKeys()) {
        // Field and preview are bound to the same key. The field works on the template itself,
        // while the preview receives it through QBTokenTransformer, which
        // registerTokenTransformers is expected to have set up beforehand.
        source->bind(m_fields.value(key), QBTokenTemplateField::binding, key);
        source->bind(m_previews.value(key), QStringLiteral("value"), key,
                     {{QBBindingOption::valueTransformerName, QStringLiteral("QBTokenTransformer")}});
    }
}

void QBSettingsExportPane::resetTemplate(const QString& key)
{
    QBBillvaneLibrary* open = library();
    QBLibrarySettingsController* source = open ? QBLibrarySettingsController::forSettings(open->settings()) : nullptr;
    if (!source)
        return;
    const QByteArray data = archivedDefault(key);
    // Stopping here keeps an empty value from overwriting the user's template.
    if (data.isEmpty()) {
        logError(QStringLiteral("The default template of %1 could not be archived; the stored one stays.").arg(key));
        return;
    }
    // The value is stored in archived form, as bytes, under the same key the field and preview are
    // bound to.
    source->setValueForKey(Value(data), key);
}

// Each reset only supplies its key. The sender is ignored, so the buttons can pass null.
void QBSettingsExportPane::doResetFileTemplate(QObject*) { resetTemplate(QStringLiteral("exportPattern")); }
void QBSettingsExportPane::doResetTopLeftCorner(QObject*) { resetTemplate(QStringLiteral("topLeftPattern")); }
void QBSettingsExportPane::doResetTopRightCorner(QObject*) { resetTemplate(QStringLiteral("topRightPattern")); }
void QBSettingsExportPane::doResetBottomLeftCorner(QObject*) { resetTemplate(QStringLiteral("bottomLeftPattern")); }
void QBSettingsExportPane::doResetBottomRightCorner(QObject*) { resetTemplate(QStringLiteral("bottomRightPattern")); }
void QBSettingsExportPane::doResetReason(QObject*) { resetTemplate(QStringLiteral("reasonPattern")); }
