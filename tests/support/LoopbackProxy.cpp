#include "tests/support/LoopbackProxy.hpp"

#include "tests/support/LoopbackHttpServer.hpp"

#include <mutex>

namespace testsupport {

struct LoopbackProxy::Server {
    LoopbackHttpServer http;
    mutable std::mutex mutex;
    std::vector<std::string> targets;

    void forward(const httplib::Request& request, httplib::Response& response) {
        static const std::string prefix = "http://127.0.0.1:";
        // Targets outside the loopback http prefix get 400 and are not recorded.
        if (request.target.rfind(prefix, 0) != 0) {
            response.status = 400;
            return;
        }
        {
            std::lock_guard lock(mutex);
            targets.push_back(request.target);
        }
        const auto pathStart = request.target.find('/', prefix.size());
        const std::string origin = request.target.substr(0, pathStart);
        const std::string path = pathStart == std::string::npos ? "/" : request.target.substr(pathStart);
        httplib::Client client(origin);
        httplib::Headers headers;
        for (const auto& [name, value] : request.headers) {
            // Drops Host, Proxy-Connection and the connection details httplib adds as headers, so
            // the client sends its own.
            if (name != "Host" && name != "Proxy-Connection" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" &&
                name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
                headers.emplace(name, value);
            }
        }
        const auto result = client.Get(path, headers);
        if (!result) {
            // Reports a failed upstream request as 502.
            response.status = 502;
            return;
        }
        response.status = result->status;
        for (const auto& [name, value] : result->headers) {
            // Framing and connection headers are omitted because set_content below produces new
            // ones.
            if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection" &&
                name != "Keep-Alive") {
                response.set_header(name, value);
            }
        }
        response.set_content(result->body, result->get_header_value("Content-Type"));
    }
};

LoopbackProxy::LoopbackProxy() : server_(std::make_unique<Server>()) {
    server_->http.Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        server_->forward(request, response);
    });
    port_ = server_->http.start();
}

LoopbackProxy::~LoopbackProxy() { server_->http.shutDown(); }

std::vector<std::string> LoopbackProxy::forwardedTargets() const {
    std::lock_guard lock(server_->mutex);
    return server_->targets;
}

}  // namespace testsupport
