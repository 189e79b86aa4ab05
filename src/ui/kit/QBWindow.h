#pragma once

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QVariant>

class QBBillvaneLibrary;
class QBWindowController;

// Commits the edit in progress in `window` (any window): the focus widget's edit is ended and its
// value committed; the focus stays where it was. An item view's open editor commits through the
// view's delegate and closes. With nothing focused, nothing changes.
void forceEndEditing(QWidget* window);

// What every window of the application has: the represented object, the way to the open
// library, and ending the edit in progress before closing or confirming. Carried by QBMainWindow
// (the library window) and QBSheet (sheets and dialogs); it is not a QObject itself.
class QBWindow {
public:
    explicit QBWindow(QWidget* self);
    virtual ~QBWindow();
    QBWindow(const QBWindow&) = delete;
    QBWindow& operator=(const QBWindow&) = delete;

    QWidget* windowWidget() const { return m_self; }
    // The QBWindow that `widget` sits in, or nullptr.
    static QBWindow* of(const QWidget* widget);

    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant& object) { m_representedObject = object; }

    QBWindowController* windowController() const;
    void setWindowController(QBWindowController* controller);

    // The window controller's library; when that is not the open library a warning is logged and
    // the controller's library is answered all the same.
    QBBillvaneLibrary* library() const;

    // More targets of the window's actions, asked after the window and before its controller.
    QList<QObject*> supplementalTargets() const;
    void addSupplementalTarget(QObject* target);
    void removeSupplementalTarget(QObject* target);

    void forceEndEditing() { ::forceEndEditing(m_self); }
    // The action of a sheet's confirm button: commits the edit in progress, then ends the sheet
    // (return code 0).
    virtual void doConfirmSheet();

    // "<QBMainWindow: title=...>".
    QString description() const;

private:
    QWidget* m_self;
    QVariant m_representedObject;
    QPointer<QBWindowController> m_controller;
    QList<QPointer<QObject>> m_supplementalTargets;
};

// The application's main windows. Closing commits the edit in progress first.
class QBMainWindow : public QMainWindow, public QBWindow {
    Q_OBJECT
public:
    explicit QBMainWindow(QWidget* parent = nullptr);

    Q_INVOKABLE void doConfirmSheet() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// A sheet: a window-modal dialog shown with open(). Its confirm button's action commits the edit
// in progress and ends it with done(0); closing commits first as well.
class QBSheet : public QDialog, public QBWindow {
    Q_OBJECT
public:
    explicit QBSheet(QWidget* parent = nullptr);

    Q_INVOKABLE void doConfirmSheet() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};
