#pragma once

#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"

// The class operations every entity class has, for an entity named like the class:
// `makeWithMOC` inserts a new object of it, `fetchRequest` makes a fetch request for it.
// Derived supplies `static QString entityName()`.
template <typename Derived, typename Base>
class EntityClass : public Base {
public:
    static Derived* makeWithMOC(ManagedObjectContext* context)
    {
        return context ? dynamic_cast<Derived*>(context->insertNewObject(Derived::entityName())) : nullptr;
    }
    static FetchRequest fetchRequest() { return FetchRequest::fetchRequestWithEntityName(Derived::entityName()); }
};

// The object of a relation as the entity class it is (nullptr for none or another class).
template <typename T>
T* entityCast(ManagedObject* object)
{
    return dynamic_cast<T*>(object);
}

template <typename T>
QList<T*> entityCast(const QList<ManagedObject*>& objects)
{
    QList<T*> out;
    for (ManagedObject* o : objects)
        if (T* t = dynamic_cast<T*>(o))
            out.append(t);
    return out;
}
