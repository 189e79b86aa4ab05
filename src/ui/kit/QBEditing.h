#pragma once

// A control that edits a value and can be told to commit what is being typed now. forceEndEditing()
// calls it on the focus widget; the control keeps the focus.
class QBEditing {
public:
    virtual ~QBEditing() = default;
    // Ends the edit in progress as Return or leaving the control would, committing its value.
    virtual void commitEditing() = 0;
};
