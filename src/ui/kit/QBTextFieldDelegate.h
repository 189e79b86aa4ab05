#pragma once

class QBTextField;

// Told by a QBTextField (its responderDelegate) around gaining and losing the focus: will
// become, did become when the focus arrives; will resign, did resign when editing ends. Each call
// is optional: the defaults do nothing.
class QBTextFieldDelegate {
public:
    virtual ~QBTextFieldDelegate() = default;
    virtual void textFieldWillBecomeFirstResponder(QBTextField* field) { (void)field; }
    virtual void textFieldDidBecomeFirstResponder(QBTextField* field) { (void)field; }
    virtual void textFieldWillResignFirstResponder(QBTextField* field) { (void)field; }
    virtual void textFieldDidResignFirstResponder(QBTextField* field) { (void)field; }
};
