#include "files/work_share.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace lapsmith {

// One share_tasks call: lives on its caller's stack until every task taken from it has finished.
struct WorkShare::Group {
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    std::size_t next = 0;     // the next index to hand out; count once none is left
    std::size_t running = 0;  // taken and not yet finished
    std::size_t failed = std::numeric_limits<std::size_t>::max();
    std::exception_ptr failure;
};

WorkShare::WorkShare(std::size_t workers) : workers_(workers), busy_(workers) {}

bool WorkShare::take(Group*& group, std::size_t& index) {
    if (open_.empty()) return false;
    group = open_.front();
    index = group->next++;
    ++group->running;
    if (group->next == group->count) open_.erase(open_.begin());
    return true;
}

void WorkShare::run_taken(Group& group, std::size_t index) {
    std::exception_ptr failure;
    try {
        (*group.task)(index);
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --group.running;
    if (failure && index < group.failed) {
        group.failed = index;
        group.failure = std::move(failure);
        // Every index below this one is already taken, since they are handed out in order; those
        // above it are not needed any more.
        if (group.next < group.count) {
            group.next = group.count;
            open_.erase(std::find(open_.begin(), open_.end(), &group));
        }
    }
    if (group.running == 0 && group.next == group.count) changed_.notify_all();
}

void WorkShare::retire_locked() {
    if (busy_ > 0 && --busy_ == 0) changed_.notify_all();
}

void WorkShare::leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    retire_locked();
}

void WorkShare::help_until_all_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    retire_locked();
    for (;;) {
        Group* group = nullptr;
        std::size_t index = 0;
        if (take(group, index)) {
            lock.unlock();
            run_taken(*group, index);
            lock.lock();
            continue;
        }
        // A group can only be opened by a worker that holds a track or by a task of such a group,
        // so once every worker is idle and nothing is open, nothing more can come.
        if (busy_ == 0) return;
        changed_.wait(lock);
    }
}

void share_tasks(WorkShare* share, std::size_t count, const std::function<void(std::size_t)>& task) {
    if (share == nullptr || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    WorkShare::Group group;
    group.task = &task;
    group.count = count;
    std::unique_lock<std::mutex> lock(share->mutex_);
    share->open_.push_back(&group);
    share->changed_.notify_all();
    // The caller works through its own group only: a task of another group could keep it from
    // returning long after its own tasks are done.
    while (group.next < group.count) {
        const std::size_t index = group.next++;
        ++group.running;
        if (group.next == group.count)
            share->open_.erase(std::find(share->open_.begin(), share->open_.end(), &group));
        lock.unlock();
        share->run_taken(group, index);
        lock.lock();
    }
    share->changed_.wait(lock, [&] { return group.running == 0; });
    if (group.failure) std::rethrow_exception(group.failure);
}

std::size_t chunk_count(const WorkShare* share, std::size_t count, std::size_t least) {
    if (count == 0) return 0;
    if (share == nullptr) return 1;
    const std::size_t most = 4 * std::max<std::size_t>(1, share->workers());
    return std::clamp<std::size_t>(count / std::max<std::size_t>(1, least), 1, most);
}

std::size_t chunk_begin(std::size_t k, std::size_t chunks, std::size_t count) {
    return chunks == 0 ? count : count / chunks * k + count % chunks * k / chunks;
}

}  // namespace lapsmith
