// The named mutex of the single instance, with the host's own name, seen from this process
// and from a second one.
#include <gtest/gtest.h>

#include <string>

#include "src/main/instance.h"
#include "src/os/os.h"
#include "tests/win32/support.h"

namespace lumorel {
namespace {

using os::GuardStatus;
using testing::Helper;

const std::wstring kWideName = L"Global\\com.lumorel.instance";

TEST(InstanceGuard, TheNameExistsWhileAHandleIsOpenAndIsFreeAfter) {
    const std::string name = "Global\\lumorel.test.guard-lifetime";
    const auto first = os::create_instance_guard(name);
    ASSERT_EQ(first.status, GuardStatus::created);
    ASSERT_NE(first.handle, os::kNoGuard);

    const auto second = os::create_instance_guard(name);
    EXPECT_EQ(second.status, GuardStatus::already_held);
    EXPECT_EQ(second.handle, os::kNoGuard);

    os::close_instance_guard(first.handle);
    const auto again = os::create_instance_guard(name);
    EXPECT_EQ(again.status, GuardStatus::created);
    os::close_instance_guard(again.handle);
}

TEST(InstanceGuard, AMutexHeldByASecondProcessIsSeenUntilThatProcessLetsGo) {
    ASSERT_EQ(std::string(host::kInstanceMutexName), "Global\\com.lumorel.instance");
    host::InstanceMutex mutex{std::string(host::kInstanceMutexName)};
    {
        Helper other(L"hold-mutex " + kWideName);
        ASSERT_EQ(other.read_line(), "created");
        EXPECT_FALSE(mutex.claim());
        EXPECT_FALSE(mutex.claimed());
        other.close_input();
        EXPECT_EQ(other.wait(), 0u);
    }
    // The other process has ended, so the system closed its handle and the name is free.
    EXPECT_TRUE(mutex.claim());
    EXPECT_TRUE(mutex.claimed());
}

TEST(InstanceGuard, ASecondProcessFindsTheNameTakenWhileThisOneHoldsIt) {
    host::InstanceMutex mutex{std::string(host::kInstanceMutexName)};
    ASSERT_TRUE(mutex.claim());
    {
        Helper other(L"hold-mutex " + kWideName);
        EXPECT_EQ(other.read_line(), "held");
    }
    // A claim while holding answers true without asking the system again; a release frees
    // the name for the next process.
    EXPECT_TRUE(mutex.claim());
    mutex.release();
    mutex.release();
    EXPECT_FALSE(mutex.claimed());
    Helper other(L"hold-mutex " + kWideName);
    EXPECT_EQ(other.read_line(), "created");
}

}  // namespace
}  // namespace lumorel
