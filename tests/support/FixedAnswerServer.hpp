#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

// A server on 127.0.0.1 that reads each request's head and answers it with
// the same fixed bytes, then closes the connection: for answers that no HTTP
// library would send.
class FixedAnswerServer {
public:
    explicit FixedAnswerServer(std::string answer);
    ~FixedAnswerServer();
    FixedAnswerServer(const FixedAnswerServer&) = delete;
    FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;

    std::string baseUrl() const;  // "http://127.0.0.1:<port>"

private:
    void serve();

    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace testsupport
