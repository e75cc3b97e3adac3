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

private:
    mutable std::shared_mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> entries_;
};

} // namespace shell
