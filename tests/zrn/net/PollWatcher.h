// A poll thread for tests that counts the objects it hands over and can keep them alive, and a
// scope that runs one until the end of a test.
#pragma once

#include <atomic>
#include <functional>

#include "zrn/PollThread.h"

namespace zrn_test {

template <class Base>
class Watcher : public Base {
public:
    std::atomic<int> handedOver{0};
    bool destroyHandedOver = true;
    std::function<void(ZRN_NS::PollAble*)> onHandOver;  // runs first in onRemoved

protected:
    void onRemoved(ZRN_NS::PollAble* pollAble) override {
        if (onHandOver) onHandOver(pollAble);
        ++handedOver;
        if (destroyHandedOver) Base::onRemoved(pollAble);
    }
};

template <class Base>
struct Running {
    Watcher<Base> thread;
    Running() { thread.start(); }
    ~Running() {
        if (thread.started()) {
            thread.terminate();
            thread.join();
        }
    }
};

}  // namespace zrn_test
