#pragma once
// The application-wide state objects, registered once each and looked up by
// type. Commands receive them from here; nothing else owns them.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace corvane::app {

class StateRegistry {
public:
    // Registers a state object for the rest of the process. Registering the
    // same type twice is a programming error and stops the process.
    template <class T>
    T& manage(std::shared_ptr<T> state)
    {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), state);
        if (!inserted) {
            std::fprintf(stderr, "state object registered twice: %s\n", typeid(T).name());
            std::abort();
        }
        order_.push_back(std::type_index(typeid(T)));
        return *state;
    }

    template <class T, class... Args>
    T& emplace(Args&&... args)
    {
        return manage(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // The registered object of this type, or null when none is registered.
    template <class T>
    std::shared_ptr<T> try_get() const
    {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Types in the order they were registered.
    std::vector<std::type_index> registration_order() const
    {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::type_index> order_;
};

} // namespace corvane::app
