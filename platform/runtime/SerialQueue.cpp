/*
 * Gives each queue a RunLoopExecutor driven by a detached thread. The thread holds its own shared
 * pointer to the loop, so the loop lives until run() returns after stop().
 */
#include "platform/runtime/SerialQueue.hpp"

#include "platform/runtime/RunLoopExecutor.hpp"

#include <pthread.h>

#include <thread>

namespace platform::runtime {

SerialQueue::SerialQueue(const std::string& name) : loop_(std::make_shared<RunLoopExecutor>()) {
    // pthread_setname_np accepts at most 15 bytes plus the terminator.
    std::thread thread([loop = loop_, name = name.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        loop->run();
    });
    thread.detach();
}

SerialQueue::~SerialQueue() { loop_->stop(); }

void SerialQueue::post(Work work) { loop_->post(std::move(work)); }

void SerialQueue::postAfter(double seconds, Work work) { loop_->postAfter(seconds, std::move(work)); }

void SerialQueue::postAfterContinuous(double seconds, Work work) {
    loop_->postAfterContinuous(seconds, std::move(work));
}

}  // namespace platform::runtime
