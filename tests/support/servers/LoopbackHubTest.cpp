#include "tests/support/LoopbackHub.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::HubAnswer;
using testsupport::LoopbackHub;

// A client that speaks HTTP by hand, so that it can pause anywhere.
class RawClient {
public:
    explicit RawClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(socket_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    void send(const std::string& bytes) {
        ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // The answer's head and as much of its body as "Content-Length" announces, or what came
    // before the hub closed the connection.
    std::string answer() {
        std::string received;
        std::size_t end = std::string::npos;
        while (end == std::string::npos || received.size() < end) {
            char buffer[4096];
            const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            received.append(buffer, static_cast<std::size_t>(count));
            const auto head = received.find("\r\n\r\n");
            const auto length = received.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos && length < head) {
                end = head + 4 + std::stoul(received.substr(length + 16));
            }
        }
        return received;
    }

    // True once the hub has closed its end.
    bool closedByHub() {
        char byte;
        return ::recv(socket_, &byte, 1, 0) == 0;
    }

private:
    int socket_;
    bool connected_ = false;
};

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// What a descheduled client does on a loaded machine: it connects, and its request comes later,
// on a new connection and on one it keeps.
TEST(LoopbackHubTest, AnswersRequestsThatArriveLongAfterTheConnection) {
    LoopbackHub hub;
    HubAnswer answer;
    answer.body = "late but answered";
    hub.serve("/file", answer);
    RawClient client(hub.port());
    ASSERT_TRUE(client.connected());
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(200ms);
        client.send(get("/file"));
        const std::string received = client.answer();
        EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
        EXPECT_NE(received.find("\r\n\r\nlate but answered"), std::string::npos) << received;
    }
    EXPECT_EQ(hub.requestsFor("/file").size(), 2u);
}

// Connections that send nothing, stop half-way through a request or sit idle after one neither
// keep other clients waiting nor keep the hub from stopping.
TEST(LoopbackHubTest, ClientsThatStallHoldUpNeitherOthersNorTheStop) {
    auto hub = std::make_unique<LoopbackHub>();
    HubAnswer answer;
    answer.body = "ok";
    hub->serve("/file", answer);
    RawClient silent(hub->port());
    RawClient halfway(hub->port());
    halfway.send("GET /file HTTP/1.1\r\nHo");
    RawClient idle(hub->port());
    idle.send(get("/file"));
    EXPECT_NE(idle.answer().find("\r\n\r\nok"), std::string::npos);

    RawClient other(hub->port());
    other.send(get("/file"));
    EXPECT_NE(other.answer().find("\r\n\r\nok"), std::string::npos);

    auto stopped = std::async(std::launch::async, [&] { hub.reset(); });
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the hub waits for its idle connections";
    for (RawClient* client : {&silent, &halfway, &idle, &other}) EXPECT_TRUE(client->closedByHub());
}

}  // namespace
