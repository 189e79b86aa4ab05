#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// How a library makes one kind of helper: the subsystem that owns the kind installs its maker at
// start-up; without one the plain helper of the model is made, which does nothing.
template <typename Helper>
class QBHelperFactory {
public:
    using Maker = std::function<std::unique_ptr<Helper>()>;

    static void set(Maker maker)
    {
        std::lock_guard lock(mutex());
        slot() = std::move(maker);
    }

    static std::unique_ptr<Helper> make()
    {
        Maker maker;
        {
            std::lock_guard lock(mutex());
            maker = slot();
        }
        std::unique_ptr<Helper> helper = maker ? maker() : nullptr;
        return helper ? std::move(helper) : std::make_unique<Helper>();
    }

private:
    static Maker& slot()
    {
        static Maker maker;
        return maker;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};
