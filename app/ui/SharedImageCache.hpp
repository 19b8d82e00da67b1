#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace quenly {

// Images that many views draw alike (every card of the Sounds grid casts the same shadow,
// and covers of one palette look the same), drawn once and shared. It keeps the few most
// recently made; main thread only.
class SharedImageCache {
public:
    static constexpr int capacity = 32;

    // The image kept under `key`, or the one `make` draws now, then kept. The key names
    // everything the image depends on.
    static QImage image(const QString& key, const std::function<QImage()>& make);
};

}  // namespace quenly
