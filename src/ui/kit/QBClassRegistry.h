#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QBViewController;

// Makes view controllers (inspector and settings panes) by class name. Each pane registers its
// plain class name at start-up; a name asked for with the module prefix of the original
// ("Billvane.QBSettingsBanking", "Vanteo.QBSettingsBanking") finds the plain one.
class QBClassRegistry {
public:
    QBClassRegistry() = delete;

    using Factory = std::function<QBViewController*()>;

    static void registerClass(const QString& className, Factory factory);
    template <typename T>
    static void registerClass(const QString& className)
    {
        registerClass(className, [] { return new T; });
    }
    static void unregisterClass(const QString& className);
    static bool isRegistered(const QString& className);
    static QStringList registeredClasses();

    // A new controller of the class, configure() run; nullptr for an unknown name.
    static QBViewController* create(const QString& className);
};
