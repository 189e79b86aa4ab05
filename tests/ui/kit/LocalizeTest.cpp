/*
 * These tests run translation from a single string up to whole widget trees, using the German
 * vocabulary of the fixture. A tree is built with English keys in its texts, passed once to the
 * localizer, and then read back property by property. Lookups go through the shared tables, so the
 * tests may change those tables midway and see the effect on the next call. Two further checks
 * load the compiled-in tables into an object of their own and compare the texts Qt supplies itself
 * with the preferred language.
 */
#include "KitLocalizationFixture.h"

#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A token field: its tokens are the user's, never translated.
class QBTokenField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};

TEST_F(KitLocalizationTest, TextsComeBackTranslatedOrUnchanged)
{
    struct Case {
        QString key;
        QString shown;
    };
    // The German entry for "Open..." is stored with three dots but shown with the single ellipsis
    // character, whereas a key without a translation keeps its dots exactly as given.
    const Case cases[] = {
        {QStringLiteral("Untranslated..."), QStringLiteral("Untranslated...")},
        {QStringLiteral("Open..."), QStringLiteral("Öffnen…")},
        {QStringLiteral("Sender"), QStringLiteral("Absender")},
        {QString(), QString()},
        // The table's marker stands for no translation.
        {QStringLiteral("Missing"), QStringLiteral("Missing")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localize(c.key), c.shown) << c.key.toStdString();
    // localize() falls back to the key, so a caller who must know whether a translation exists has
    // to ask localizedString(), which is empty both for a marker entry and for a key not in the
    // table.
    EXPECT_FALSE(localizedString(QStringLiteral("Missing")).has_value());
    EXPECT_FALSE(localizedString(QStringLiteral("Untranslated...")).has_value());
}

TEST_F(KitLocalizationTest, WidgetTreeIsTranslatedByKind)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Search"));
    auto* layout = new QVBoxLayout(&window);

    auto* byIdentifier = new QLineEdit(QStringLiteral("DE00 1234"));
    // The identifier is tried as a key before the text, so the field's content is replaced
    // although "DE00 1234" is no key itself. The next field has an identifier without an entry and
    // falls back to its text.
    byIdentifier->setProperty("identifier", QStringLiteral("field.iban"));
    auto* byText = new QLineEdit(QStringLiteral("Sender"));
    byText->setProperty("identifier", QStringLiteral("field.unknown"));
    byText->setPlaceholderText(QStringLiteral("Amount"));
    // "Sender" has a German entry, so this field shows that token text is skipped on purpose while
    // its placeholder and tooltip are still translated.
    auto* tokens = new QBTokenField(QStringLiteral("Sender"));
    tokens->setPlaceholderText(QStringLiteral("Tags"));
    tokens->setToolTip(QStringLiteral("Show the tags"));

    auto* popUp = new QComboBox;
    popUp->addItems({QStringLiteral("Date"), QStringLiteral("Amount")});
    auto* imageOnly = new QToolButton;
    imageOnly->setIcon(QIcon(QPixmap(8, 8)));
    imageOnly->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // With no text to read out, the button takes its accessible name from the translated tooltip.
    imageOnly->setText(QString());
    imageOnly->setToolTip(QStringLiteral("Search"));

    auto* button = new QPushButton(QStringLiteral("Open..."));
    auto* buttonMenu = new QMenu(QStringLiteral("File"), button);
    buttonMenu->addAction(QStringLiteral("Close"));
    button->setMenu(buttonMenu);

    auto* box = new QGroupBox(QStringLiteral("Tags"));
    auto* inBox = new QLabel(QStringLiteral("Name:"), box);
    auto* buddyField = new QLineEdit(box);
    // The buddy field has no text or name of its own. It takes its accessible name from the label,
    // without the trailing colon: "Name:" becomes "Name".
    inBox->setBuddy(buddyField);

    auto* table = new QTableView;
    auto* model = new QStandardItemModel(0, 2, table);
    model->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Amount")});
    table->setModel(model);

    // The casts give the list one element type. Adding to the layout also makes each widget a
    // child of the window, which has to happen before the window is localized so that the walk
    // finds them.
    for (QWidget* w : {static_cast<QWidget*>(byIdentifier), static_cast<QWidget*>(byText),
                       static_cast<QWidget*>(tokens), static_cast<QWidget*>(popUp),
                       static_cast<QWidget*>(imageOnly), static_cast<QWidget*>(button), static_cast<QWidget*>(box),
                       static_cast<QWidget*>(table)})
        layout->addWidget(w);

    localize(&window);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Suchen"));
    EXPECT_EQ(byIdentifier->text(), QStringLiteral("IBAN des Absenders"));
    EXPECT_EQ(byText->text(), QStringLiteral("Absender"));
    EXPECT_EQ(byText->placeholderText(), QStringLiteral("Betrag"));
    EXPECT_EQ(tokens->text(), QStringLiteral("Sender"));
    EXPECT_EQ(tokens->placeholderText(), QStringLiteral("Schlagwörter"));
    EXPECT_EQ(tokens->toolTip(), QStringLiteral("Schlagwörter zeigen"));
    EXPECT_EQ(popUp->itemText(0), QStringLiteral("Datum"));
    EXPECT_EQ(popUp->itemText(1), QStringLiteral("Betrag"));
    EXPECT_EQ(imageOnly->text(), QString());
    EXPECT_EQ(imageOnly->toolTip(), QStringLiteral("Suchen"));
    EXPECT_EQ(imageOnly->accessibleName(), QStringLiteral("Suchen"));
    EXPECT_EQ(button->text(), QStringLiteral("Öffnen…"));
    EXPECT_EQ(buttonMenu->title(), QStringLiteral("Ablage"));
    EXPECT_EQ(buttonMenu->actions().at(0)->text(), QStringLiteral("Schließen"));
    EXPECT_EQ(box->title(), QStringLiteral("Schlagwörter"));
    EXPECT_EQ(buddyField->accessibleName(), QStringLiteral("Name"));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Datum"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Betrag"));
}

TEST_F(KitLocalizationTest, InterfaceNamesAreKeptAndMenusTranslateOnce)
{
    QLineEdit field;
    // A name set beforehand wins over the one that would be derived from the tooltip.
    field.setAccessibleName(QStringLiteral("Own name"));
    field.setToolTip(QStringLiteral("Search"));
    localize(&field);
    EXPECT_EQ(field.accessibleName(), QStringLiteral("Own name"));

    // "Sichern" translated again would find nothing, but a chain of keys must not run on.
    tables().insert(QStringLiteral("de"), QStringLiteral("Absender"), QStringLiteral("Wrong"));
    QMenu menu(QStringLiteral("Sender"));
    QAction* item = menu.addAction(QStringLiteral("Sender"));
    // A menu's title in Qt is the text of its menu action, so once attached, the submenu and the
    // item share one string. Visiting it from both sides would turn "Sender" into "Absender" and
    // then, through the entry added above, into "Wrong".
    QMenu sub(QStringLiteral("Sender"));
    item->setMenu(&sub);
    localize(&menu);
    EXPECT_EQ(menu.title(), QStringLiteral("Absender"));
    EXPECT_EQ(item->text(), QStringLiteral("Absender"));
    EXPECT_EQ(sub.title(), QStringLiteral("Absender"));
}

TEST_F(KitLocalizationTest, SettingLocalizeNameTranslatesAtOnce)
{
    QBView view;
    auto* label = new QLabel(QStringLiteral("Sender"), &view);
    // Setting the property acts as a trigger: its value does not matter, the children present at
    // that moment are translated, and nothing remains stored. The label therefore has to be added
    // first.
    view.setProperty("localizeName", QStringLiteral("anything"));
    EXPECT_EQ(label->text(), QStringLiteral("Absender"));
    EXPECT_FALSE(view.property("localizeName").isValid());
}

TEST(KitTranslationTables, CompiledInTablesLoad)
{
    // A separate object, not the shared tables, so that the result comes from the compiled-in data
    // and not from the vocabulary of the fixture.
    Localization tables;
    tables.setPreferredLanguages({QStringLiteral("de")});
    ASSERT_TRUE(loadTranslationTables(&tables));
    EXPECT_TRUE(tables.languages().contains(QStringLiteral("de")));
    EXPECT_EQ(tables.lc(QStringLiteral("Cancel")), QStringLiteral("Abbrechen"));
}

// Qt's own texts follow the language of our tables: Qt's catalogue of the first preferred language
// that has one, English as Qt writes it, and the next language when the first has no catalogue.
TEST_F(KitLocalizationTest, QtsOwnTextsFollowThePreferredLanguage)
{
    const struct {
        QStringList languages;
        QString cancel;
    } cases[] = {
        {{QStringLiteral("de-DE")}, QStringLiteral("Abbrechen")},
        {{QStringLiteral("de_AT")}, QStringLiteral("Abbrechen")},
        {{QStringLiteral("en-GB"), QStringLiteral("de")}, QStringLiteral("Cancel")},
        {{QStringLiteral("xx"), QStringLiteral("de")}, QStringLiteral("Abbrechen")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.join(u',').toStdString());
        // The language must be set before the button box is made, since the box fetches the text
        // of its standard button on creation.
        tables().setPreferredLanguages(c.languages);
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        // Mnemonic markers are removed because their position depends on the language and
        // platform.
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(u'&'), c.cancel);
    }
}

}  // namespace

#include "LocalizeTest.moc"
