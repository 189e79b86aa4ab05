// The token fields of the templates in a shown window: typing, option menus, the palette, copy
// and paste through the clipboard, and the two transformers.

#include "ExportUIFixture.h"

#include "export/QBTokenCounter.h"
#include "export/QBTokenDate.h"
#include "model/QBBillvaneSettings.h"
#include "platform/foundation/Plist.h"
#include "ui/export/QBTokenSettingsField.h"
#include "ui/export/QBTokenTransformer.h"

#include <QAction>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>

using namespace exportuitest;

namespace {

// Throws if the entry is literal text, so a template with its parts in the wrong order fails the
// test here.
std::shared_ptr<QBToken> tokenOf(const TokenTemplate& t, int i)
{
    return std::get<std::shared_ptr<QBToken>>(t.at(i));
}

// A kind with exactly one option.
class OneOptionToken : public QBToken {
public:
    using QBToken::QBToken;
    std::optional<QList<TokenOption>> options(const TokenSettings& = {}) const override
    {
        return QList<TokenOption>{{QStringLiteral("only"), QStringLiteral("Only")}};
    }
};

// "QBTokenInfo" data whose archive names a class that is no token.
QByteArray foreignArchive()
{
    // References count from 0 in the object list: the root is 1, an array, whose single element is
    // 2, a URL. Entries 3 and 4 describe their classes, NSURL and NSArray. The archive is thus
    // well formed, and only the class of the element is wrong for a token list.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>$archiver</key><string>NSKeyedArchiver</string><key>$version</key><integer>100000</integer>"
        "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>"
        "<key>$objects</key><array><string>$null</string>"
        "<dict><key>NS.objects</key><array><dict><key>CF$UID</key><integer>2</integer></dict></array>"
        "<key>$class</key><dict><key>CF$UID</key><integer>4</integer></dict></dict>"
        "<dict><key>NS.relative</key><string>file:///etc/passwd</string>"
        "<key>$class</key><dict><key>CF$UID</key><integer>3</integer></dict></dict>"
        "<dict><key>$classname</key><string>NSURL</string><key>$classes</key><array><string>NSURL</string>"
        "<string>NSObject</string></array></dict>"
        "<dict><key>$classname</key><string>NSArray</string><key>$classes</key><array><string>NSArray</string>"
        "<string>NSObject</string></array></dict>"
        "</array></dict></plist>";
    // A mistake in the XML gives an empty result, which the paste test asserts against, so that
    // broken test data is not taken for a rejected archive.
    const Result<Value> value = readPlist(xml);
    if (!value)
        return {};
    PlistWriteOptions binary;
    binary.format = PlistFormat::Binary;
    // Keyed archives refer to their objects by UID, a type that XML can only spell as a CF$UID
    // dictionary.
    binary.uidReferences = true;
    return writePlist(*value, binary).valueOr(QByteArray());
}

}  // namespace

// Puts two editable token fields and a read-only palette into the fixture's window. Two fields are
// needed so that copying and pasting can cross from one to the other.
class TokenFieldTest : public ExportUITest {
protected:
    void SetUp() override
    {
        ExportUITest::SetUp();
        auto* content = new QWidget;
        // The cast is unchecked and relies on the controller's window being a main window. That
        // window takes ownership of the content and the fields in it, so they are not deleted
        // here.
        static_cast<QMainWindow*>(window)->setCentralWidget(content);
        auto* layout = new QVBoxLayout(content);
        field = new QBTokenSettingsField(content);
        other = new QBTokenSettingsField(content);
        palette = new QBTokenSettingsReadOnlyField(content);
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(palette);
        layout->addStretch(1);
        // Gives the layout a turn, so that the positions used for clicks are those on screen.
        spin(20);
    }

    void focus(QWidget* widget)
    {
        // A popup or another window may have been active before. The wait is needed because focus
        // can arrive some events after it is requested.
        widget->activateWindow();
        widget->setFocus();
        ASSERT_TRUE(testsupport::spinUntil([widget] { return widget->hasFocus(); }));
    }

    // Clicks the token at a document position.
    void clickToken(QBTokenSettingsField* in, int position)
    {
        QTextCursor cursor(in->document());
        cursor.setPosition(position);
        // The caret's rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the field. Six pixels to the right of the caret lies inside the token that starts
        // there.
        const QRect caret = in->cursorRect(cursor);
        QTest::mouseClick(in->viewport(), Qt::LeftButton, {}, QPoint(caret.left() + 6, caret.center().y()));
    }

    QBTokenSettingsField* field = nullptr;
    QBTokenSettingsField* other = nullptr;
    QBTokenSettingsReadOnlyField* palette = nullptr;
};

TEST_F(TokenFieldTest, TypedTextStaysLiteralWithCommasAndLineBreaks)
{
    field->setTokenTemplate({QStringLiteral("A "), std::make_shared<QBTokenDate>(QStringLiteral("Date"), QStringLiteral("date"))});
    focus(field);
    // The caret is moved explicitly, so the typing follows the token wherever the new template
    // left it.
    QTextCursor end = field->textCursor();
    end.movePosition(QTextCursor::End);
    field->setTextCursor(end);
    typeText(field, QStringLiteral(", Ü;b"));
    // Sent with its real key code, as typeText sends characters only. The field has to turn it
    // into a line break within the same paragraph.
    QTest::keyClick(field, Qt::Key_Return);
    typeText(field, QStringLiteral("c,d"));
    const TokenTemplate t = field->tokenTemplate();
    // The typed characters and the break join into one text entry behind the token: text, token,
    // text makes three.
    ASSERT_EQ(t.size(), 3);
    EXPECT_EQ(std::get<QString>(t[0]), QStringLiteral("A "));
    EXPECT_TRUE(std::dynamic_pointer_cast<QBTokenDate>(tokenOf(t, 1)));
    EXPECT_EQ(std::get<QString>(t[2]), QStringLiteral(", Ü;b\nc,d"));
    // One paragraph, whatever was typed.
    EXPECT_EQ(field->document()->blockCount(), 1);

    // Undo takes the typing back, the token stays.
    for (int i = 0; i < 20; ++i)
        field->undo();
    ASSERT_EQ(field->tokenTemplate().size(), 2);
}

TEST_F(TokenFieldTest, OptionMenuChangesTheStoredSettingAtOnce)
{
    QBBillvaneSettings* settings = library->settings();
    const TokenTemplate stored{std::make_shared<QBTokenDate>(QStringLiteral("Date"), QStringLiteral("date")), QStringLiteral(" x")};
    // Stored before binding, so the field has to take its first content from the setting.
    settings->setObject(Value(billvaneDataSerialize(stored)), QStringLiteral("topLeftPattern"));
    field->bindToSetting(settings, QStringLiteral("topLeftPattern"));
    ASSERT_EQ(field->tokenTemplate().size(), 2);
    const QString plainLabel = field->labelForToken(*tokenOf(field->tokenTemplate(), 0));
    EXPECT_EQ(plainLabel, QStringLiteral("Date"));

    focus(field);
    clickToken(field, 0);
    QMenu* menu = nullptr;
    // The menu opens through the event loop. The cast gives null while there is no popup or one of
    // another kind, which keeps the wait going.
    ASSERT_TRUE(testsupport::spinUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QAction* year = nullptr;
    // Found by the option's stored value and not by its label, so the wording of the menu does not
    // matter.
    for (QAction* action : menu->actions())
        if (action->data().toString() == QStringLiteral("year"))
            year = action;
    ASSERT_TRUE(year);
    EXPECT_EQ(menu->actions().size(), 8);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(year).center());

    // Without leaving the field.
    EXPECT_TRUE(field->hasFocus());
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // Reads the setting back through the serialized form. The checks for a result and its size
        // come first, because taking the token out of anything else would fail.
        const auto read = billvaneDataUnserialize(settings->objectForKeyedSubscript(QStringLiteral("topLeftPattern")).dataValue());
        return read && read->size() == 2 && tokenOf(*read, 0)->option() == QStringLiteral("year");
    }));
    EXPECT_NE(field->labelForToken(*tokenOf(field->tokenTemplate(), 0)), plainLabel);

    // The palette labels the same token by its title alone and has no menu.
    palette->setTokenTemplate(field->tokenTemplate());
    EXPECT_EQ(palette->labelForToken(*tokenOf(palette->tokenTemplate(), 0)), QStringLiteral("Date"));
    EXPECT_EQ(palette->menuForToken(tokenOf(palette->tokenTemplate(), 0)), nullptr);
    clickToken(palette, 0);
    // Allows a menu time to appear; without the wait its absence would prove nothing.
    spin(50);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // A kind with one option answers that it has options but builds no menu.
    const auto one = std::make_shared<OneOptionToken>(QStringLiteral("One"), QStringLiteral("title"));
    // The two answers differ, so a caller must be ready for a null menu even when hasMenu is true.
    EXPECT_TRUE(one->hasMenu());
    EXPECT_EQ(field->menuForToken(one), nullptr);
}

TEST_F(TokenFieldTest, CopiedTokensPasteWithTheirKindsAndOptionsAndStayIndependent)
{
    field->setTokenTemplate({std::make_shared<QBTokenDate>(QStringLiteral("Date"), QStringLiteral("date"), QStringLiteral("year")),
                             QStringLiteral(" / "),
                             std::make_shared<QBTokenCounter>(QStringLiteral("Counter"), QStringLiteral("counter"), QStringLiteral("3"))});
    focus(field);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    // Ordinary text would lose kinds and options, so the copy has to carry the tokens' own format.
    ASSERT_TRUE(copied && copied->hasFormat(QStringLiteral("QBTokenInfo")));

    other->setTokenTemplate({QStringLiteral("Nr. ")});
    focus(other);
    QTextCursor end = other->textCursor();
    end.movePosition(QTextCursor::End);
    other->setTextCursor(end);
    QTest::keyClick(other, Qt::Key_V, Qt::ControlModifier);
    const TokenTemplate pasted = other->tokenTemplate();
    // Four entries: the text already there, the date, the separator and the counter. The date
    // keeps the two texts apart.
    ASSERT_EQ(pasted.size(), 4);
    EXPECT_EQ(std::get<QString>(pasted[0]), QStringLiteral("Nr. "));
    const auto date = std::dynamic_pointer_cast<QBTokenDate>(tokenOf(pasted, 1));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->option(), QStringLiteral("year"));
    EXPECT_EQ(std::get<QString>(pasted[2]), QStringLiteral(" / "));
    const auto counter = std::dynamic_pointer_cast<QBTokenCounter>(tokenOf(pasted, 3));
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->option(), QStringLiteral("3"));

    // Changes the pasted token itself. If paste had shared the object with the source field, the
    // first field would now show month too.
    date->setOption(QStringLiteral("month"));
    EXPECT_EQ(tokenOf(field->tokenTemplate(), 0)->option(), QStringLiteral("year"));
}

TEST_F(TokenFieldTest, PastedTextIsALiteralAndForeignTokenDataAddsNothing)
{
    other->setTokenTemplate({});
    focus(other);

    // The clipboard takes ownership of the data, so each paste gets a new object and none is
    // deleted here.
    auto* text = new QMimeData;
    // A text document marks an embedded object with this character. In pasted text it has no
    // object behind it and is dropped, so a, marker, b becomes ab, while the line break stays.
    text->setText(QStringLiteral("a") + QChar(QChar::ObjectReplacementCharacter) + QStringLiteral("b\nc"));
    QApplication::clipboard()->setMimeData(text);
    QTest::keyClick(other, Qt::Key_V, Qt::ControlModifier);
    TokenTemplate t = other->tokenTemplate();
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(std::get<QString>(t[0]), QStringLiteral("ab\nc"));

    const QByteArray foreign = foreignArchive();
    ASSERT_FALSE(foreign.isEmpty());
    // Three ways to be unusable: a readable archive of the wrong class, bytes that are no archive,
    // and nothing. The accompanying text must not serve as a fallback either, as the token format
    // alone decides.
    for (const QByteArray& data : {foreign, QByteArray("not an archive"), QByteArray()}) {
        auto* tokens = new QMimeData;
        tokens->setData(QStringLiteral("QBTokenInfo"), data);
        tokens->setText(QStringLiteral("ignored"));
        QApplication::clipboard()->setMimeData(tokens);
        QTest::keyClick(other, Qt::Key_V, Qt::ControlModifier);
    }
    t = other->tokenTemplate();
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(std::get<QString>(t[0]), QStringLiteral("ab\nc"));

    // The palette takes nothing in.
    auto* more = new QMimeData;
    more->setText(QStringLiteral("x"));
    QApplication::clipboard()->setMimeData(more);
    palette->setTokenTemplate({QStringLiteral("p")});
    // The palette can take focus, so the key press does reach it and the unchanged template shows
    // that it refuses the paste.
    focus(palette);
    QTest::keyClick(palette, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(palette->tokenTemplate().size(), 1);
    EXPECT_EQ(std::get<QString>(palette->tokenTemplate()[0]), QStringLiteral("p"));
}

TEST(TokenTransformers, PreviewKeepsSpacesAndUnreadableDataShowsNothing)
{
    const auto title = std::make_shared<QBToken>(QStringLiteral("Title"), QStringLiteral("name"));
    // Each title token previews as 123, so the result is 123, two spaces, 123 and one space.
    // Neither the double nor the trailing space may be trimmed.
    const TokenTemplate t{title, QStringLiteral("  "), title, QStringLiteral(" ")};
    const QByteArray data = QBTemplateTokenTransformer::reverseTransformedValue(t);
    ASSERT_FALSE(data.isEmpty());
    QBTokenTransformer preview;
    EXPECT_EQ(preview.transformedValue(Value(data)).stringValue(), QStringLiteral("123  123 "));
    EXPECT_EQ(QBTokenTransformer::applyFormat(t), QStringLiteral("123  123 "));
    // A value of the wrong type and bytes that cannot be read both give a null value, so a bound
    // control shows nothing.
    EXPECT_TRUE(preview.transformedValue(Value(QStringLiteral("text"))).isNull());
    EXPECT_TRUE(preview.transformedValue(Value(QByteArray("broken"))).isNull());
    // In the other direction the preview passes its input through unchanged.
    EXPECT_EQ(preview.reverseTransformedValue(Value(QStringLiteral("x")))->stringValue(), QStringLiteral("x"));

    const std::optional<TokenTemplate> back = QBTemplateTokenTransformer::transformedValue(Value(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 4);
    // Here failure is an empty optional, which keeps unreadable data apart from a template that is
    // merely empty.
    EXPECT_FALSE(QBTemplateTokenTransformer::transformedValue(Value(QStringLiteral("not data"))));
    EXPECT_FALSE(QBTemplateTokenTransformer::transformedValue(Value(foreignArchive())));

    // The bindings find the preview by its name.
    registerTokenTransformers();
    const std::unique_ptr<QBValueTransformer> named = QBValueTransformer::valueTransformerForName(QStringLiteral("QBTokenTransformer"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->transformedValue(Value(data)).stringValue(), QStringLiteral("123  123 "));
}
