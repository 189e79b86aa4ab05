#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QBBillvaneLibrary;

// The base of the window controllers (the library window's, the export, report and settings
// sheets'). The window is built from the interface file named by windowNibName() (the class name
// unless set) when window() is first asked for: makeWindow() makes it, setupInterface() sets the
// uic class up on it, localize() translates it, then windowDidLoad() runs.
//
// The controller owns its window (it deletes it when it goes) and holds the library weakly.
class QBWindowController : public QObject {
    Q_OBJECT
public:
    explicit QBWindowController(QObject* parent = nullptr);
    ~QBWindowController() override;

    QWidget* window();
    bool isWindowLoaded() const { return !m_window.isNull(); }

    QString windowNibName() const;
    void setWindowNibName(const QString& name) { m_windowNibName = name; }

    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant& object) { m_representedObject = object; }

    QBBillvaneLibrary* library() const;
    void setLibrary(QBBillvaneLibrary* library);

protected:
    // A QBMainWindow by default; sheets answer a QBSheet.
    virtual QWidget* makeWindow();
    virtual void setupInterface(QWidget* window) { (void)window; }
    virtual void windowDidLoad() {}

private:
    QPointer<QWidget> m_window;
    QString m_windowNibName;
    QVariant m_representedObject;
    QPointer<QObject> m_library;
};
