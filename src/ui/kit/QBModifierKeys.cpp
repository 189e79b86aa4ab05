/*
 * Answers the modifier queries, Caps Lock aside, from Qt's application-wide keyboard state.
 */
#include "ui/kit/QBModifierKeys.h"

#include <QGuiApplication>

namespace {

bool held(Qt::KeyboardModifier modifier)
{
    // Without an application object there is no keyboard state, so the key counts as up.
    if (!qGuiApp)
        return false;
    return QGuiApplication::keyboardModifiers().testFlag(modifier);
}

}  // namespace

bool qbCapsLockKeyIsDown()
{
    return false;
}

bool qbShiftKeyIsDown()
{
    return held(Qt::ShiftModifier);
}

bool qbControlKeyIsDown()
{
    return held(Qt::MetaModifier);
}

bool qbOptionKeyIsDown()
{
    return held(Qt::AltModifier);
}

bool qbCommandKeyIsDown()
{
    return held(Qt::ControlModifier);
}
