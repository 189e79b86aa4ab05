#include "KitLocalizationFixture.h"

#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBViewController.h"
#include "ui_KitSamplePane.h"

namespace {

// A pane built from its interface file, named after the class.
class KitSamplePane : public QBViewController {
    Q_OBJECT
public:
    Ui::KitSamplePane ui;
    QString textsAtLoad;

protected:
    void setupInterface(QWidget* view) override { ui.setupUi(view); }
    void viewDidLoad() override { textsAtLoad = ui.senderLabel->text(); }
};

class InterfaceFileTest : public KitLocalizationTest {};

TEST_F(InterfaceFileTest, KeysPassThroughUicAndAreTranslatedOnLoad)
{
    KitSamplePane pane;
    auto* view = qobject_cast<QBView*>(pane.view());
    ASSERT_NE(view, nullptr);
    // Translated once the interface is set up, before the controller's own work.
    EXPECT_EQ(pane.textsAtLoad, QStringLiteral("Absender"));
    EXPECT_EQ(pane.ui.senderLabel->text(), lc(QStringLiteral("Sender")));
    EXPECT_EQ(pane.ui.senderField->placeholderText(), QStringLiteral("Betrag"));
    EXPECT_EQ(pane.ui.senderField->text(), QStringLiteral("not a key"));
    EXPECT_EQ(pane.ui.senderField->accessibleName(), QStringLiteral("Absender"));
    EXPECT_EQ(pane.ui.openButton->text(), QStringLiteral("Öffnen…"));
    EXPECT_EQ(view->toolTip(), QStringLiteral("Schlagwörter"));
    // The interface file's settings reached the view, untranslated.
    EXPECT_TRUE(view->borderTop());
    EXPECT_TRUE(view->borderLeft());
    EXPECT_FALSE(view->borderBottom());
    EXPECT_EQ(view->backgroundColor().name(), QStringLiteral("#aabbcc"));
    EXPECT_EQ(view->objectName(), QStringLiteral("KitSamplePane"));
}

}  // namespace

#include "InterfaceFileTest.moc"
