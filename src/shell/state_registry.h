// Shared state objects registered once and looked up by type from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace shell {

class StateRegistry {
public:
    // Registers `value` for its type; a later registration of the same type
    // replaces the earlier one.
    template <class T> void put(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        entries_[std::type_index(typeid(T))] = std::move(value);
    }

    template <class T> [[nodiscard]] std::shared_ptr<T> get() const {
        std::shared_lock lock(mutex_);
        auto it = entries_.find(std::type_index(typeid(T)));
        if (it == entries_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The registered value of type T, made with T's default constructor by
    // the first caller: process state a module keeps per application, so
    // each application (each test's among them) has its own.
    template <class T> [[nodiscard]] std::shared_ptr<T> obtain() const {
        if (auto found = get<T>()) return found;
        std::unique_lock lock(mutex_);
        auto& slot = entries_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }

private:
    mutable std::shared_mutex mutex_;
    mutable std::map<std::type_index, std::shared_ptr<void>> entries_;
};

} // namespace shell
