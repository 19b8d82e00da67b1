/*
 * Records the owning thread after acquiring the lock, so a second lock from that same thread
 * throws instead of blocking; unlock clears the owner before releasing.
 */
#include "engine/ASR/Parakeet/Streaming/RecogniserMutex.hpp"

#include <stdexcept>

namespace tessaro {

void RecogniserMutex::lock() {
    if (owner_.load() == std::this_thread::get_id()) {
        throw std::logic_error("A recogniser callback called back into its recogniser");
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
}

void RecogniserMutex::unlock() {
    owner_.store(std::thread::id{});
    mutex_.unlock();
}

}  // namespace tessaro
