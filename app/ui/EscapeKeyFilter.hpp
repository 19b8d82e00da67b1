#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

namespace quenly {

// Sees every Escape press in this application's windows before their widgets do (automatic repeats
// aside) and swallows it when a handler says it was consumed. Main thread only.
class EscapeKeyFilter final : public QObject {
public:
    // Installed on the application while it has handlers.
    std::uint64_t add(std::function<bool()> handler);
    void remove(std::uint64_t id);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<std::uint64_t, std::function<bool()>> handlers_;
    std::uint64_t nextID_ = 0;
};

}  // namespace quenly
