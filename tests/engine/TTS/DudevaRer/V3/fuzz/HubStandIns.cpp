// The readers under fuzzing never reach the hub; these stand-ins for the hub
// client keep the fuzz build to the resolver's own sources and abort if reached.
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"

#include <cstdlib>

namespace tessaro {

std::string ModelHub::fetchFile(const platform::net::Url&, const std::string&, int, double, const HubTask&) {
    std::abort();
}

platform::net::DataTransfer::Result ModelHub::fetchWithAuth(const platform::net::Url&, std::stop_token) {
    std::abort();
}

std::optional<platform::net::Url> HFClient::nextPageURL(const platform::net::HttpResponse&) { std::abort(); }

void RetryPolicy::taskSleep(std::chrono::nanoseconds, std::stop_token) { std::abort(); }

}  // namespace tessaro
