/*
 * Translates the texts of interface objects in place and loads the tables this needs. The
 * localize() overloads for widgets, menus and actions each start a Walk and descend through visit
 * functions that call one another, with visitWidget() choosing the handler by widget class. The
 * texts found there serve as keys for localize(const QString&), which asks localizedString(). The
 * tables must therefore be loaded before a walk, which loadTablesAtStartUp() does while also
 * installing a translator for Qt's own texts.
 */
#include "ui/kit/QBLocalize.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBBindingLocalization.h"
#include "VanteoResources.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QWidgetAction>

#include <map>
#include <memory>

#include <mutex>

namespace {

const char* const identifierProperty = "identifier";
// The accessible name this code gave a control, so that a later pass may replace it; a name the
// interface file gave is kept.
const char* const ownAccessibleNameProperty = "_qb_accessibleName";

// One run of localize(): every object is visited once, so a menu reached both as a button's
// menu and as a child widget is translated once.
struct Walk {
    QSet<const QObject*> visited;
    // Answers true on the first visit only. Null answers false as well, so a visitor that returns
    // on false needs no null check of its own.
    bool enter(const QObject* object)
    {
        if (!object || visited.contains(object))
            return false;
        visited.insert(object);
        return true;
    }
};

void visitWidget(Walk& walk, QWidget* widget);
void visitMenu(Walk& walk, QMenu* menu);
void visitAction(Walk& walk, QAction* action);

// A label's text as a name for a screen reader: no mnemonic marker and no trailing colon.
QString accessibleText(QString text)
{
    // Removes an ampersand that no other one follows: "&Rate:" becomes "Rate:" and, without its
    // colon, "Rate", while "Save && Close" keeps one ampersand.
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text.trimmed();
}

void setAccessibleNameFrom(QWidget* widget, const QString& label)
{
    if (!widget)
        return;
    const QString name = accessibleText(label);
    // A label with nothing left after the clean-up does not erase the name the widget has.
    if (name.isEmpty())
        return;
    const QString current = widget->accessibleName();
    if (!current.isEmpty() && current != widget->property(ownAccessibleNameProperty).toString())
        return;
    widget->setAccessibleName(name);
    widget->setProperty(ownAccessibleNameProperty, name);
}

// "Own" here means a name that did not come from setAccessibleNameFrom(): one that is set and
// differs from the recorded one.
bool hasOwnAccessibleLabel(QWidget* widget)
{
    const QString current = widget->accessibleName();
    return !current.isEmpty() && current != widget->property(ownAccessibleNameProperty).toString();
}

void localizeToolTip(QWidget* widget)
{
    const QString tip = widget->toolTip();
    if (!tip.isEmpty())
        widget->setToolTip(localize(tip));
}

void visitChildren(Walk& walk, QWidget* widget)
{
    // The loop runs over a copy of the list, so children added during a visit do not disturb it.
    const QObjectList children = widget->children();
    for (QObject* child : children) {
        if (auto* childWidget = qobject_cast<QWidget*>(child))
            visitWidget(walk, childWidget);
    }
}

// The control's accessible name from its title, else from its tooltip.
void nameControl(QWidget* widget, const QString& title)
{
    if (hasOwnAccessibleLabel(widget))
        return;
    setAccessibleNameFrom(widget, title.isEmpty() ? widget->toolTip() : title);
}

void visitButton(Walk& walk, QAbstractButton* button)
{
    QMenu* menu = nullptr;
    if (auto* push = qobject_cast<QPushButton*>(button))
        menu = push->menu();
    else if (auto* tool = qobject_cast<QToolButton*>(button))
        menu = tool->menu();
    // visitWidget() does not descend into a button's children, so the menu has to be reached from
    // here.
    if (menu)
        visitMenu(walk, menu);
    // An image-only button keeps its (empty or hidden) title.
    const auto* tool = qobject_cast<QToolButton*>(button);
    // The style alone is not enough: without an icon the title is translated as usual.
    const bool imageOnly = tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull();
    if (!imageOnly) {
        const QString title = button->text();
        if (!title.isEmpty())
            button->setText(localize(title));
    }
    localizeToolTip(button);
    // Has to follow the translation of title and tooltip, because nameControl() copies what they
    // hold at this moment. An image-only button passes no title and so takes its name from the
    // tooltip.
    nameControl(button, imageOnly ? QString() : button->text());
}

void visitComboBox(Walk& walk, QComboBox* combo)
{
    // A pop-up keeps its title: its items are its menu, and they are translated. An editable
    // combo box holds the user's text; only its placeholder is translated.
    if (!combo->isEditable()) {
        // Afterwards itemText() and currentText() answer the translation, so code must not compare
        // them with the keys.
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            if (!text.isEmpty())
                combo->setItemText(i, localize(text));
        }
    }
    if (!combo->placeholderText().isEmpty())
        combo->setPlaceholderText(localize(combo->placeholderText()));
    localizeToolTip(combo);
    qbLocalizeBindingPlaceholders(combo);
    nameControl(combo, QString());
    Q_UNUSED(walk);
}

void visitItemView(Walk& walk, QAbstractItemView* view)
{
    // Under this policy Qt builds the context menu from the view's actions, so they are menu items
    // to translate.
    if (view->contextMenuPolicy() == Qt::ActionsContextMenu) {
        for (QAction* action : view->actions())
            visitAction(walk, action);
    }
    if (QAbstractItemModel* model = view->model()) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            // The base class's setHeaderData() only answers false, so a model that does not
            // implement it keeps its titles.
            if (!title.isEmpty())
                model->setHeaderData(column, Qt::Horizontal, localize(title), Qt::DisplayRole);
        }
    }
    nameControl(view, QString());
}

// The text of a text field: its identifier is tried as a key first.
QString textFieldText(QWidget* field, const QString& current)
{
    const QString identifier = field->property(identifierProperty).toString();
    if (!identifier.isEmpty()) {
        const QString translated = localize(identifier);
        // localize() returns an unknown key unchanged, so equality means that the identifier has
        // no translation of its own and the visible text is tried instead.
        if (translated != identifier)
            return translated;
    }
    return localize(current);
}

bool isTokenField(const QWidget* widget)
{
    // Goes by the class name in the meta-object, so subclasses count too and the class's header is
    // not needed here.
    return widget->inherits("QBTokenField");
}

void visitLineEdit(QLineEdit* field)
{
    if (!field->placeholderText().isEmpty())
        field->setPlaceholderText(localize(field->placeholderText()));
    localizeToolTip(field);
    // The content of a token field is left alone; only its placeholder and tooltip, handled above,
    // are translated.
    if (isTokenField(field))
        return;
    const QString text = textFieldText(field, field->text());
    // QLineEdit::setText() clears the selection and the undo history, so it is called only when
    // the text really differs.
    if (text != field->text())
        field->setText(text);
    qbLocalizeBindingPlaceholders(field);
    nameControl(field, QString());
}

void visitLabel(QLabel* label)
{
    localizeToolTip(label);
    const QString text = textFieldText(label, label->text());
    if (text != label->text())
        label->setText(text);
    qbLocalizeBindingPlaceholders(label);
    // Reads the label after its translation, so the buddy is named with the translated text.
    if (QWidget* buddy = label->buddy())
        setAccessibleNameFrom(buddy, label->text());
}

void visitAction(Walk& walk, QAction* action)
{
    if (!walk.enter(action))
        return;
    // An item's submenu may share its title with the item: translated once, through the menu.
    const QString text = action->text();
    if (QMenu* menu = action->menu())
        visitMenu(walk, menu);
    // A menu shares its title with its menuAction(). If visitMenu() has just turned "File" into
    // "Datei", the comparison fails and "Datei" is not looked up as a key.
    if (!text.isEmpty() && action->text() == text)
        action->setText(localize(text));
}

void visitToolBarAction(Walk& walk, QAction* action)
{
    if (!walk.enter(action))
        return;
    // A widget embedded in a tool bar is reached only through its action, since visitWidget() does
    // not visit a tool bar's children.
    if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
        if (QWidget* view = widgetAction->defaultWidget())
            visitWidget(walk, view);
    }
    // A tooltip that only repeats the label follows the label.
    const QString oldText = action->text();
    const QString oldTip = action->toolTip();
    // Without a tooltip of its own, QAction answers its text without the mnemonic: "&Open" gives
    // "Open". Such a derived tip is not set explicitly, so it goes on following the text. Both old
    // texts are read before setText() because it would change the derived tip.
    const bool ownTip = !oldTip.isEmpty() && oldTip != QString(oldText).remove(u'&');
    if (!oldText.isEmpty())
        action->setText(localize(oldText));
    if (!action->iconText().isEmpty() && action->iconText() != QString(oldText).remove(u'&'))
        action->setIconText(localize(action->iconText()));
    if (ownTip)
        action->setToolTip(localize(oldTip));
    if (QMenu* menu = action->menu())
        visitMenu(walk, menu);
}

void visitMenu(Walk& walk, QMenu* menu)
{
    if (!walk.enter(menu))
        return;
    if (!menu->title().isEmpty())
        menu->setTitle(localize(menu->title()));
    for (QAction* action : menu->actions()) {
        if (action->menu() == menu)
            continue;
        visitAction(walk, action);
    }
}

void visitWidget(Walk& walk, QWidget* widget)
{
    if (!walk.enter(widget))
        return;
    if (widget->isWindow() && !widget->windowTitle().isEmpty())
        widget->setWindowTitle(localize(widget->windowTitle()));

    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        // visitMenu() calls enter() itself and would find the menu already visited, leaving it
        // untranslated, if the entry made above stayed.
        walk.visited.remove(menu);
        visitMenu(walk, menu);
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        visitButton(walk, button);
        return;
    }
    // Returning without visiting children keeps the walk away from the inner line edit of an
    // editable combo box, whose text would otherwise be translated like that of any field.
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        visitComboBox(walk, combo);
        return;
    }
    // The walk ends at the view: widgets set into its cells are not visited.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        visitItemView(walk, view);
        return;
    }
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        visitLineEdit(field);
        return;
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        visitLabel(label);
        return;
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        if (!box->title().isEmpty())
            box->setTitle(localize(box->title()));
        localizeToolTip(box);
        visitChildren(walk, box);
        return;
    }
    if (auto* toolBar = qobject_cast<QToolBar*>(widget)) {
        if (!toolBar->windowTitle().isEmpty())
            toolBar->setWindowTitle(localize(toolBar->windowTitle()));
        for (QAction* action : toolBar->actions())
            visitToolBarAction(walk, action);
        return;
    }
    if (auto* menuBar = qobject_cast<QMenuBar*>(widget)) {
        for (QAction* action : menuBar->actions())
            visitAction(walk, action);
        return;
    }
    // Only the tab labels are handled here. There is no return, so the pages are reached as
    // children at the end of the function.
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->tabText(i).isEmpty())
                tabs->setTabText(i, localize(tabs->tabText(i)));
            if (!tabs->tabToolTip(i).isEmpty())
                tabs->setTabToolTip(i, localize(tabs->tabToolTip(i)));
        }
    }
    // Unlike a line edit, a multi-line editor has only its placeholder translated, not its
    // content.
    if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        if (!text->placeholderText().isEmpty())
            text->setPlaceholderText(localize(text->placeholderText()));
        nameControl(text, QString());
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        if (!plain->placeholderText().isEmpty())
            plain->setPlaceholderText(localize(plain->placeholderText()));
        nameControl(plain, QString());
    }
    localizeToolTip(widget);
    qbLocalizeBindingPlaceholders(widget);
    visitChildren(walk, widget);
}

}  // namespace

QString localize(const QString& text)
{
    if (text.isEmpty())
        return text;
    // A second walk looks up texts that are already translated; they stay as they are unless the
    // tables know them as keys too.
    std::optional<QString> translation = localizedString(text);
    if (!translation)
        return text;
    translation->replace(QStringLiteral("..."), QString(QChar(0x2026)));
    return *translation;
}

void localize(QWidget* widget)
{
    if (!widget)
        return;
    Walk walk;
    visitWidget(walk, widget);
}

void localize(QMenu* menu)
{
    if (!menu)
        return;
    Walk walk;
    visitMenu(walk, menu);
}

void localize(QAction* action)
{
    if (!action)
        return;
    Walk walk;
    visitAction(walk, action);
}

bool handleLocalizeNameEvent(QWidget* widget, QEvent* event)
{
    if (!widget || !event || event->type() != QEvent::DynamicPropertyChange)
        return false;
    const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
    if (QString::fromLatin1(name).compare(QLatin1String("localizeName"), Qt::CaseInsensitive) != 0)
        return false;
    // Removing the property sends the event again, with nothing set.
    if (!widget->property(name.constData()).isValid())
        return true;
    // Clearing the property lets the same request be made again later, since Qt sends no event
    // when an equal value is set. The event sent by the clearing itself ends at the check above.
    widget->setProperty(name.constData(), QVariant());
    localize(widget);
    return true;
}

QString qbTr(const char* sourceText, const char* disambiguation, int n)
{
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    return QString::fromUtf8(sourceText);
}

bool loadTranslationTables(Localization* localization)
{
    static std::once_flag resources;
    // Runs once per process, however many Localization objects are loaded, and before the
    // ":/translations" path is read.
    std::call_once(resources, [] { vanteoInitResources(); });
    Localization& tables = localization ? *localization : *Localization::shared();
    const Result<void> loaded = tables.loadTables(QStringLiteral(":/translations"));
    if (!loaded) {
        logError(QStringLiteral("The translation tables could not be read: %1"), loaded.error().message);
        return false;
    }
    return true;
}

namespace {

// Qt's own texts (the standard buttons, the file and print dialogs) in the language our tables
// are shown in: Qt's catalogue of the first preferred language that has one. English is Qt's own
// language and needs none. The catalogues are read before the translator is installed: Qt asks it
// while holding its translators' lock, under which no catalogue may be read.
class QtOwnTexts : public QTranslator {
public:
    QtOwnTexts(const QStringList& languages, QObject* parent) : QTranslator(parent)
    {
        for (const QString& language : languages) {
            const QString base = baseLanguage(language);
            // With "de-AT" and "de_CH" in the list, both reduce to "de", and a catalogue already
            // loaded for it is not loaded again.
            if (base == Localization::englishLanguage || m_catalogues.count(base))
                continue;
            auto catalogue = std::make_unique<QTranslator>();
            // A language whose catalogue cannot be loaded gets no entry, so translate() moves on
            // to the next preferred one.
            if (catalogue->load(QStringLiteral("qtbase_") + base, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                m_catalogues.emplace(base, std::move(catalogue));
        }
    }

    // The texts are held in m_catalogues, so the base class would call this translator empty even
    // with catalogues loaded.
    bool isEmpty() const override { return m_catalogues.empty(); }

    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        // The preference is read on each call, so a changed order takes effect without a new
        // translator, as far as the constructor loaded the catalogues.
        for (const QString& preferred : Localization::shared()->preferredLanguages()) {
            const QString language = baseLanguage(preferred);
            // A null string means "no translation here", which lets Qt fall back to its English
            // source text. Stopping matters: with "en" ahead of "de", going on would show German.
            if (language == Localization::englishLanguage)
                return QString();
            // The first language with a catalogue decides; a text missing from it is not sought in
            // the next one.
            if (const auto found = m_catalogues.find(language); found != m_catalogues.end())
                return found->second->translate(context, source, disambiguation, n);
        }
        return QString();
    }

private:
    static QString baseLanguage(const QString& language)
    {
        // Cuts at the first hyphen, then at the first underscore: "pt-BR" and "pt_BR" both give
        // "pt".
        return language.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
    }

    std::map<QString, std::unique_ptr<QTranslator>> m_catalogues;
};

// The tables are there before the first window: every program that shows the kit's widgets
// loads them when its application object is made, with Qt's own texts beside them.
void loadTablesAtStartUp()
{
    loadTranslationTables();
    // Needs the tables loaded above, whose languages choose the catalogues. installTranslator()
    // takes no ownership, so the application object is made the parent and deletes the translator.
    QCoreApplication::installTranslator(new QtOwnTexts(Localization::shared()->languages(), QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(loadTablesAtStartUp)
