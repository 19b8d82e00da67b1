#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace quenly {

// Blurred images that many views draw alike (every card of the Sounds grid casts the same
// shadow), blurred once and shared. It keeps the few most recently made; main thread only.
class BlurredImageCache {
public:
    static constexpr int capacity = 24;

    // The image `make` draws, blurred by `radius`; made and blurred only when none is kept
    // for `key` and `radius`. The key names everything `make` depends on.
    static QImage blurred(const QString& key, double radius, const std::function<QImage()>& make);
};

}  // namespace quenly
