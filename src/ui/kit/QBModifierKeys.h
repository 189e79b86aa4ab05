#pragma once

// Whether a modifier key is held now, from the application's keyboard modifiers (main thread).
// Command is Ctrl, Control is Meta, Option is Alt. Qt reports no Caps Lock state, so that test
// always answers false.
bool qbCapsLockKeyIsDown();
bool qbShiftKeyIsDown();
bool qbControlKeyIsDown();
bool qbOptionKeyIsDown();
bool qbCommandKeyIsDown();
