#pragma once

#include "platform/runtime/Subscription.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <algorithm>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform::runtime {

struct SubscribeOptions {
    // Call the observer with the current value before subscribe() returns.
    bool sendCurrentValue = false;
    // Skip notifications whose new value equals the value held at the time.
    bool removeDuplicates = false;
};

// An observable value owned by the main thread. Observers hear of a new value
// before the property holds it: inside the callback value() still returns the
// old one. Every set() notifies, also with an unchanged value, unless the
// observer asked to skip duplicates.
template <std::equality_comparable T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const {
        observers_->thread.check();
        return value_;
    }

    void set(T newValue) {
        observers_->thread.check();
        // A snapshot, so that observers may subscribe or unsubscribe while
        // being told; an entry dropped meanwhile is skipped.
        const auto entries = observers_->entries;
        for (const auto& entry : entries) {
            if (!entry->active || (entry->removeDuplicates && newValue == value_)) {
                continue;
            }
            entry->observer(newValue);
        }
        value_ = std::move(newValue);
    }

    Subscription subscribe(Observer observer, SubscribeOptions options = {}) {
        observers_->thread.check();
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), options.removeDuplicates});
        observers_->entries.push_back(entry);
        Subscription subscription([weak = std::weak_ptr(observers_), entry] {
            entry->active = false;
            if (const auto observers = weak.lock()) {
                observers->thread.check();
                std::erase(observers->entries, entry);
            }
        });
        if (options.sendCurrentValue) {
            entry->observer(value_);
        }
        return subscription;
    }

private:
    struct Entry {
        Observer observer;
        bool removeDuplicates = false;
        bool active = true;
    };
    // Shared with the subscriptions, which may outlive the property.
    struct Observers {
        ThreadChecker thread;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    T value_;
};

}  // namespace platform::runtime
