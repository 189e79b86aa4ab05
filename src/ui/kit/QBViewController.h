#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QBBillvaneLibrary;

// The base of every view controller: it owns its view, built from the interface file named after
// the class (uic: a subclass QBFooPane with QBFooPane.ui overrides setupInterface() and calls its
// Ui::QBFooPane's setupUi()), and keeps the represented object, the actions and the lifecycle.
//
// Lifecycle, in order: configure() once, before the view is made; setupInterface() and
// localize() on the new view; viewDidLoad(). Then viewWillAppear() and viewDidAppear() when the
// view is shown, viewWillDisappear() when it is hidden (minimising and restoring a window call
// none of them), viewDidLayout() after the view was laid out.
class QBViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant representedObject READ representedObject WRITE setRepresentedObject NOTIFY
                   representedObjectChanged)
public:
    explicit QBViewController(QObject* parent = nullptr);
    // Deletes the view wherever it is shown.
    ~QBViewController() override;

    // Made (and loaded) on first request.
    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }
    // The controller whose view `widget` is, or nullptr.
    static QBViewController* controllerOfView(const QWidget* widget);

    // The interface file's name: the class name.
    QString nibName() const;

    QVariant representedObject() const { return m_representedObject; }
    virtual void setRepresentedObject(const QVariant& object);

    // The open library (nullptr when none is open).
    QBBillvaneLibrary* library() const;

    // Runs configure() once; create() and the factory call it right after construction.
    void ensureConfigured();

    // A new controller of the class with configure() run.
    template <typename T, typename... Args>
    static T* create(Args&&... args)
    {
        T* controller = new T(std::forward<Args>(args)...);
        controller->ensureConfigured();
        return controller;
    }

signals:
    void representedObjectChanged();

protected:
    // Override points; each override calls the base first.
    virtual void configure() {}
    // Makes the empty view the interface file is set up on (a QBView by default).
    virtual QWidget* makeView();
    // Sets up the interface file on the view (a subclass calls its uic class's setupUi()).
    virtual void setupInterface(QWidget* view) { (void)view; }
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidLayout() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();

    QPointer<QWidget> m_view;
    QVariant m_representedObject;
    bool m_configured = false;
    bool m_appearPending = false;
};
