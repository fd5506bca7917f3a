#include "src/main/instance.h"

#include <utility>

namespace lumorel::host {

InstanceMutex::InstanceMutex(std::string name, GuardOps ops) : name_(std::move(name)), ops_(std::move(ops)) {}

InstanceMutex::~InstanceMutex() { release(); }

os::GuardHandle InstanceMutex::settled_slot() const {
    os::GuardHandle v = slot_.load(std::memory_order_acquire);
    while (v == kBusy) {
        slot_.wait(kBusy, std::memory_order_acquire);
        v = slot_.load(std::memory_order_acquire);
    }
    return v;
}

bool InstanceMutex::claim() {
    for (;;) {
        os::GuardHandle current = settled_slot();
        if (current != os::kNoGuard) return true;
        if (!slot_.compare_exchange_weak(current, kBusy, std::memory_order_acq_rel)) continue;

        const os::GuardResult made = ops_.create(name_);
        const bool held = made.status == os::GuardStatus::created;
        other_user_.store(made.status == os::GuardStatus::other_user ? static_cast<std::int64_t>(made.holder_uid) : -1,
                          std::memory_order_release);
        // The flag is set before the handle is published, so a release, which waits for
        // the handle, always clears it after this.
        if (held) claimed_.store(true, std::memory_order_release);
        slot_.store(held ? made.handle : os::kNoGuard, std::memory_order_release);
        slot_.notify_all();
        return held;
    }
}

std::optional<std::uint32_t> InstanceMutex::other_user_holder() const {
    const std::int64_t uid = other_user_.load(std::memory_order_acquire);
    if (uid < 0) return std::nullopt;
    return static_cast<std::uint32_t>(uid);
}

void InstanceMutex::release() {
    for (;;) {
        os::GuardHandle current = settled_slot();
        if (current == os::kNoGuard) return;
        if (!slot_.compare_exchange_weak(current, kBusy, std::memory_order_acq_rel)) continue;
        // Closed before the slot is emptied, so a claim that follows finds the name free.
        ops_.close(current);
        claimed_.store(false, std::memory_order_release);
        slot_.store(os::kNoGuard, std::memory_order_release);
        slot_.notify_all();
        return;
    }
}

InstanceMutex& instance_mutex() {
    // Never destroyed: a runtime worker may still release it while the process exits.
    static InstanceMutex* const record = new InstanceMutex(std::string(kInstanceMutexName));
    return *record;
}

bool claim_instance_mutex() { return instance_mutex().claim(); }

void release_instance_mutex() { instance_mutex().release(); }

bool hand_over_to_running_instance() { return os::restore_window_by_title(kMainWindowTitle); }

}  // namespace lumorel::host
