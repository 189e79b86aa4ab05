/*
 * Connects the library layer to the running delegate and makes sure the user defaults hold a
 * client id. The constructor settles the id first, then publishes a small forwarding object
 * through a shared slot, which the destructor empties again.
 */
#include "app/shell/QBAppDelegate.h"

#include "model/QBUserDefaultsSetup.h"
#include "model/library/QBAppDelegateServices.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/QBUserDefaults.h"

#include <QPointer>

namespace {

// What the library asks of the delegate, passed on while the delegate lives.
class DelegateServices : public QBAppDelegateServices {
public:
    explicit DelegateServices(QBAppDelegate* delegate) : m_delegate(delegate) {}
    void closeChooseLibraryWindow() override
    {
        if (m_delegate)
            m_delegate->closeChooseLibraryWindow();
    }
    void openURLs(const QList<QUrl>& urls) override
    {
        if (m_delegate)
            m_delegate->openURLs(urls);
    }

private:
    // Turns null when the delegate is destroyed, so a services object that someone still holds
    // then ignores calls.
    QPointer<QBAppDelegate> m_delegate;
};

}  // namespace

QBAppDelegate::QBAppDelegate(QObject* parent) : CocoaAppDelegate(parent)
{
    ensureClientID(*QBUserDefaults::standard());
    m_services = std::make_shared<DelegateServices>(this);
    QBAppDelegateServices::setShared(m_services);
}

QBAppDelegate::~QBAppDelegate()
{
    QBAppDelegateServices::setShared(nullptr);
}

QString QBAppDelegate::ensureClientID(QBUserDefaults& defaults)
{
    QString cid = defaults.stringForKey(QBDefaultsKey::cid);
    // A missing id and an empty one are both replaced; other text is kept unchecked.
    if (cid.isEmpty()) {
        cid = newIdentifier();
        defaults.setObject(Value(cid), QBDefaultsKey::cid);
        defaults.synchronize();
    }
    return cid;
}
