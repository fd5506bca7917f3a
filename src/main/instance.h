// The single running instance: the process-wide instance mutex record, the close state
// and the hand-over of a second start to the running window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/os/os.h"

namespace lumorel::host {

// Machine-wide name of the instance mutex; its middle part is the application identifier.
inline constexpr std::string_view kInstanceMutexName = "Global\\com.lumorel.instance";
// Title of the running instance's window that a second start brings to the front.
inline constexpr std::string_view kMainWindowTitle = "青禾记词";

// How an instance guard is made and given up; the system's calls unless a test stands in.
struct GuardOps {
    std::function<os::GuardResult(std::string_view)> create = os::create_instance_guard;
    std::function<void(os::GuardHandle)> close = os::close_instance_guard;
};

// The instance mutex record: a pointer-sized handle slot and a claimed flag.
//
// Claim and release may run on different threads (the event loop and a runtime worker).
// While one of them is under way the slot holds a busy mark, so the other waits for it
// instead of interleaving: a claim never answers true with nothing held, the flag always
// agrees with the slot once the mark is gone, and exactly one release closes the handle.
class InstanceMutex {
public:
    explicit InstanceMutex(std::string name, GuardOps ops = {});
    ~InstanceMutex();
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;

    // True when this process holds the mutex after the call: it already held it (the
    // system is not asked again) or has just created it. False when another process holds
    // the name or the mutex cannot be created.
    bool claim();
    // Gives the mutex up; doing so twice, or without a claim, does nothing further.
    void release();
    // The claimed flag: this process holds the mutex.
    bool claimed() const { return claimed_.load(std::memory_order_acquire); }
    // After a claim that failed because a process of another user holds the name (Linux):
    // that user's id; nothing otherwise.
    std::optional<std::uint32_t> other_user_holder() const;
    const std::string& name() const { return name_; }

private:
    // Taken while a claim or release is under way; never a real handle.
    static constexpr os::GuardHandle kBusy = ~os::GuardHandle{0};

    // Waits out a claim or release under way and gives the settled slot value.
    os::GuardHandle settled_slot() const;

    std::string name_;
    GuardOps ops_;
    std::atomic<os::GuardHandle> slot_{os::kNoGuard};
    std::atomic<bool> claimed_{false};
    std::atomic<std::int64_t> other_user_{-1};  // the last failed claim's other-user holder, or -1
};

// The process-wide record under kInstanceMutexName; lives until the process ends.
InstanceMutex& instance_mutex();
bool claim_instance_mutex();
void release_instance_mutex();

// A second start: brings the running instance's window to the front. True when a window
// was found; the caller ends with exit code 0 either way.
bool hand_over_to_running_instance();

// Whether the window may close: false until the page confirms the close or the close
// guard's time limit passes; it only ever changes from false to true.
class CloseAllowed {
public:
    bool is_allowed() const { return allowed_.load(std::memory_order_acquire); }
    void allow() { allowed_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> allowed_{false};
};

}  // namespace lumorel::host
