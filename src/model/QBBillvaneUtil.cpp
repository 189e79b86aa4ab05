/*
 * Ties the observers to changes of the weakly held library in a fixed order: the old ones are
 * removed, the new library is stored, and its observers are added.
 */
#include "model/QBBillvaneUtil.h"

#include "platform/foundation/VelAssert.h"

QBBillvaneUtil::~QBBillvaneUtil()
{
    detachBeforeRelease();
}

void QBBillvaneUtil::setLibrary(const std::shared_ptr<QBLibraryAccess>& library)
{
    if (m_library.lock())
        removeObservers();
    m_library = library;
    if (library)
        addObservers();
}

void QBBillvaneUtil::detachBeforeRelease()
{
    if (!m_library.lock())
        return;
    VEL_ASSERT(!library());
    setLibrary(nullptr);
}
