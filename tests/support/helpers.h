#pragma once
// A work share whose idle workers are threads of the test: the calling thread counts as the one
// worker that holds a track, so the share's tasks run on it and on up to `count` helpers.

#include <cstddef>
#include <thread>
#include <vector>

#include "files/work_share.h"

namespace lapsmith::testing {

class Helpers {
  public:
    explicit Helpers(std::size_t count) : share_(count + 1) {
        threads_.reserve(count);
        for (std::size_t k = 0; k < count; ++k)
            threads_.emplace_back([this] { share_.help_until_all_idle(); });
    }
    ~Helpers() {
        share_.help_until_all_idle();
        for (std::thread& t : threads_) t.join();
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    WorkShare* share() { return &share_; }

  private:
    WorkShare share_;
    std::vector<std::thread> threads_;
};

}  // namespace lapsmith::testing
